// Digests from our BLAKE3 build against the b3sum tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base/hash.hpp"
#include "core/base/process.hpp"

using namespace sk;

TEST(Blake3, MatchesB3sumAcrossKernelSizes) {
  if (find_on_path("b3sum").empty()) GTEST_SKIP() << "b3sum is not installed";
  std::mt19937 rng(7);
  // Sizes around chunk (1 KiB) and SIMD batch boundaries, plus a large buffer.
  for (size_t size : {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{16384}, size_t{65537},
                      size_t{3 * 1024 * 1024 + 5}}) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    ProcessSpec job;
    job.program = "b3sum";
    job.args = {"--no-names"};
    job.input = data;
    const auto r = run_process(job);
    ASSERT_TRUE(r.success()) << r.err;
    EXPECT_EQ(blake3_hex(data) + "\n", r.out) << "size " << size;
    // Fed in pieces, the digest is the same.
    Blake3 h;
    for (size_t i = 0; i < size; i += 777) h.update(data.data() + i, std::min<size_t>(777, size - i));
    EXPECT_EQ(h.hex(), blake3_hex(data));
  }
}

TEST(Blake3, KnownEmptyDigest) {
  EXPECT_EQ(blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

// The first digests of the process, taken on many threads at once: the
// library's processor-feature detection must not race.
TEST(ConcurrentBlake3, FirstUseFromManyThreadsAgrees) {
  std::vector<std::string> digests(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < digests.size(); ++i) threads.emplace_back([&, i] { digests[i] = blake3_hex("abc"); });
  for (auto& t : threads) t.join();
  for (const auto& d : digests) EXPECT_EQ(d, "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}
