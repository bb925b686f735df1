// The headless driver, end to end through its standard input and output.
#include <gtest/gtest.h>

#include "core/base/process.hpp"

using namespace sk;

namespace {
// Runs the driver once as a child process, with the whole input handed over up front, and returns
// what it wrote to standard output. A failed run is reported together with its standard error but
// does not stop the test, so the caller still compares the output.
std::string invoke(const std::string& input) {
  ProcessSpec job;
  job.program = SWEEPKIN_INVOKE_PATH;
  job.input = input;
  const auto r = run_process(job);
  EXPECT_TRUE(r.success()) << r.err;
  return r.out;
}
}  // namespace

TEST(Invoke, AnswersOneLinePerRequest) {
  EXPECT_EQ(invoke(R"({"id":1,"cmd":"scan_progress","args":{"since":0}})"
                   "\n"),
            R"({"id":1,"ok":{"files":0,"bytes":0,"cache_bytes":0,"build_bytes":0,"phase":0,"dup_done":0,)"
            R"("dup_total":0,"expected_bytes":0,"found_total":0,"found":[]}})"
            "\n");
}

TEST(Invoke, ErrorsUnknownNamesAndBadLines) {
  // A bad request gets an error line and the next one is still answered. The blank line gets no
  // answer, so five lines in give four out. Where no id could be read, the answer carries null.
  const std::string out = invoke(
      "{\"id\":\"a\",\"cmd\":\"scan_progress\",\"args\":{}}\n"
      "{\"id\":2,\"cmd\":\"no_such\"}\n"
      "not json\n"
      "\n"
      "{\"id\":4,\"cmd\":\"cancel_scan\"}\n");
  EXPECT_EQ(out,
            "{\"id\":\"a\",\"err\":\"invalid args `since` for command `scan_progress`: command scan_progress missing "
            "required key since\"}\n"
            "{\"id\":2,\"err\":\"command no_such not found\"}\n"
            "{\"id\":null,\"err\":\"invalid request: syntax error\"}\n"
            "{\"id\":4,\"ok\":null}\n");
}

TEST(Invoke, EmptyInputExitsAtOnce) { EXPECT_EQ(invoke(""), ""); }
