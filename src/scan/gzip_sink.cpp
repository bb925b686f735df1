#include "src/scan/gzip_sink.hpp"

#include <zlib.h>

#include <functional>

#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/pool.hpp"

namespace sk {
namespace {

constexpr size_t kPieceBytes = size_t{512} << 10;

// A compressor per thread, reset for each piece: making one afresh for every
// piece cost more than deflating a small one, mostly in touching new memory.
struct Deflater {
  z_stream zs{};
  bool ready = deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (ready) deflateEnd(&zs);
  }
};

// Deflates `in` as raw deflate data at level 1 into `out`: a sync flush ends a
// piece on a byte boundary with the stream still open; the last piece ends it.
bool deflate_piece(const std::string& in, bool last, std::string& out) {
  thread_local Deflater deflater;
  z_stream& zs = deflater.zs;
  if (!deflater.ready || deflateReset(&zs) != Z_OK) return false;
  out.resize(deflateBound(&zs, static_cast<uLong>(in.size())) + 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  bool ok = true;
  for (;;) {
    if (zs.total_out == out.size()) out.resize(out.size() * 2);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + zs.total_out);
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    const int r = deflate(&zs, flush);
    if (r == Z_STREAM_ERROR) {
      ok = false;
      break;
    }
    if (last ? r == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out != 0)) break;
  }
  out.resize(zs.total_out);
  return ok;
}

}  // namespace

struct GzipSink::Piece {
  std::string in;  // kept until written, then its room serves a later piece
  std::string out;
  unsigned long crc = 0;
  bool last = false;
  bool ok = false;
  PoolTask<std::function<void()>> deflating{[this] { run(); }};

  void run() {
    crc = crc32_z(0, reinterpret_cast<const Bytef*>(in.data()), in.size());
    ok = deflate_piece(in, last, out);
  }
};

GzipSink::GzipSink(int fd) : fd_(fd), crc_(crc32_z(0, nullptr, 0)) {
  most_in_flight_ = static_cast<size_t>(std::max(1, process_arena().max_concurrency())) + 1;
  // Deflate method, no flags, no time, fastest level, "unknown" system.
  static constexpr char kHeader[10] = {'\x1f', '\x8b', '\x08', 0, 0, 0, 0, 0, '\x04', '\xff'};
  ok_ = write_all(fd_, {kHeader, sizeof kHeader}) == 0;
  filling_ = next_piece();
}

GzipSink::~GzipSink() {
  // The pool's tasks point into the pieces.
  for (auto& p : sent_) p->deflating.wait();
}

void GzipSink::put(std::string_view s) {
  if (!ok_) throw Failure("write failed");
  while (!s.empty()) {
    filling_->in.reserve(kPieceBytes);
    const size_t take = std::min(s.size(), kPieceBytes - filling_->in.size());
    filling_->in.append(s.substr(0, take));
    s.remove_prefix(take);
    if (filling_->in.size() == kPieceBytes) send();
  }
}

void GzipSink::put_piece(std::string&& s) {
  if (!ok_) throw Failure("write failed");
  if (!filling_->in.empty()) send();
  filling_->in = std::move(s);
  send();
}

void GzipSink::send() {
  Piece* p = filling_.get();
  sent_.push_back(std::move(filling_));
  filling_ = next_piece();
  p->deflating.start();
  while (ok_ && sent_.size() > most_in_flight_) write_one();
}

void GzipSink::write_one() {
  Piece& p = *sent_.front();
  p.deflating.wait();
  if (!p.ok || write_all(fd_, p.out) != 0) ok_ = false;
  crc_ = crc32_combine(crc_, p.crc, static_cast<z_off_t>(p.in.size()));
  size_ += p.in.size();
  // Its buffers serve a later piece: fresh memory is slow to come by.
  spare_ = std::move(sent_.front());
  sent_.pop_front();
}

std::unique_ptr<GzipSink::Piece> GzipSink::next_piece() {
  std::unique_ptr<Piece> p = std::move(spare_);
  if (!p) return std::make_unique<Piece>();
  p->in.clear();
  p->out.clear();
  p->ok = false;
  return p;
}

bool GzipSink::finish() {
  if (!ok_) return false;
  // The last piece is deflated here: a small scan needs no pool at all.
  std::unique_ptr<Piece> last = std::move(filling_);
  last->last = true;
  last->run();
  while (ok_ && !sent_.empty()) write_one();
  if (!ok_ || !last->ok || write_all(fd_, last->out) != 0) return ok_ = false;
  crc_ = crc32_combine(crc_, last->crc, static_cast<z_off_t>(last->in.size()));
  size_ += last->in.size();
  // The trailer: the text's CRC-32 and its length modulo 2^32, little-endian.
  char trailer[8];
  for (int i = 0; i < 4; ++i) {
    trailer[i] = static_cast<char>((crc_ >> (8 * i)) & 0xff);
    trailer[4 + i] = static_cast<char>((size_ >> (8 * i)) & 0xff);
  }
  ok_ = write_all(fd_, {trailer, sizeof trailer}) == 0;
  return ok_;
}

}  // namespace sk
