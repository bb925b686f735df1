// The accessibility bus as a screen reader hears it: starts atspi_reader.py in
// the window's private session (the program must be started without
// NO_AT_BRIDGE) and asks it for the program's tree and the events heard.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const script = fileURLToPath(new URL('./atspi_reader.py', import.meta.url));

export class Bus {
  static async start(env) {
    const b = new Bus();
    b.child = spawn('/usr/bin/python3', [script], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    b.log = '';
    b.child.stderr.on('data', (c) => (b.log += c));
    b.pending = [];
    let buf = '';
    b.child.stdout.on('data', (chunk) => {
      buf += chunk;
      for (let nl = buf.indexOf('\n'); nl >= 0; nl = buf.indexOf('\n')) {
        const line = buf.slice(0, nl);
        buf = buf.slice(nl + 1);
        b.pending.shift()?.(JSON.parse(line));
      }
    });
    await b.next(60000, 'the bus reader to start');
    return b;
  }

  next(ms, what) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms\n${this.log}`)), ms);
      this.pending.push((v) => {
        clearTimeout(timer);
        if (v.error) reject(new Error(`${what}: ${v.error}`));
        else resolve(v);
      });
    });
  }

  ask(req, ms = 60000) {
    const p = this.next(ms, JSON.stringify(req));
    this.child.stdin.write(`${JSON.stringify(req)}\n`);
    return p;
  }

  // Every object of the program's page, in document order.
  async tree() {
    return (await this.ask({ cmd: 'tree' })).tree;
  }

  // How many events have been heard so far: a mark to read later events from.
  async mark() {
    return (await this.ask({ cmd: 'events', since: 1e9 })).count;
  }

  async events(since) {
    return (await this.ask({ cmd: 'events', since })).events;
  }

  async close() {
    this.child.stdin.end();
    await new Promise((resolve) => {
      if (this.child.exitCode !== null) return resolve();
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
      this.child.once('exit', () => {
        clearTimeout(timer);
        resolve();
      });
    });
  }
}

// What a screen reader says on an event: a node added to a live region or a
// text inserted into one (read out), an announcement, the name of what took
// the focus or of a focused control whose name changed; null for the rest.
export function spoken(e) {
  const live = e.source.attrs ?? {};
  const inLive = !!(live.live && live.live !== 'off') || !!(live['container-live'] && live['container-live'] !== 'off');
  if (e.type.startsWith('object:children-changed:add') || e.type.startsWith('object:text-changed:insert'))
    return inLive ? (e.data ?? '') : null;
  if (e.type.startsWith('object:announcement')) return e.data ?? '';
  if (e.type.startsWith('object:state-changed:focused')) return e.detail1 ? `${e.source.role}: ${e.source.name}` : null;
  if (e.type.startsWith('object:property-change:accessible-name'))
    return e.source.states.includes('focused') ? `${e.source.role}: ${e.source.name}` : null;
  return null;
}
