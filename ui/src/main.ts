import { mount } from "svelte";
import "./styles/tokens.css";
import "./styles/controls.css";
import "./styles/layouts.css";
import "./styles/shell.css";
import "./styles/mascot.css";
import "./styles/home.css";
import "./styles/scanning.css";
import "./styles/game.css";
import "./styles/overview.css";
import "./styles/clean.css";
import "./styles/ask.css";
import "./styles/organize.css";
import "./styles/sheet.css";
import "./styles/review.css";
import "./styles/pending.css";
import "./styles/ai.css";
import App from "./App.svelte";
import { rest_when_away } from "./lib/at-rest";

rest_when_away(window);

const app = mount(App, { target: document.getElementById("root")! });

export default app;
