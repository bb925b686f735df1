#pragma once
// The writer of a saved scan's gzip member.
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace sk {

// One gzip member at the fastest level with a fixed header (no time, "unknown"
// system), written to an open descriptor as a stream. A large scan's text is
// the slowest part of saving it, so the text is cut into pieces of 512 KiB that
// the process pool deflates at once, each ending on a byte boundary (the last
// one ending the stream), written in order: one deflate stream, a few bytes per
// piece larger than one made in one go. At most one piece per processor and one
// more are held at once, so the text is never held whole.
class GzipSink {
 public:
  explicit GzipSink(int fd);
  ~GzipSink();  // waits for the pieces still being deflated
  GzipSink(const GzipSink&) = delete;
  GzipSink& operator=(const GzipSink&) = delete;

  // Throws Failure("write failed") once a write or the deflater has failed.
  void put(std::string_view s);
  // Data that is deflated as a piece of its own (after what came before).
  void put_piece(std::string&& s);
  // The rest of the data and the trailer; false when anything failed.
  bool finish();

  struct Piece;

 private:
  void send();       // hands the piece being filled to the pool
  void write_one();  // waits for the oldest piece sent and writes it
  std::unique_ptr<Piece> next_piece();

  int fd_;
  bool ok_ = true;
  unsigned long crc_;
  unsigned long size_ = 0;
  size_t most_in_flight_;
  std::unique_ptr<Piece> filling_;
  std::deque<std::unique_ptr<Piece>> sent_;
  std::unique_ptr<Piece> spare_;
};

}  // namespace sk
