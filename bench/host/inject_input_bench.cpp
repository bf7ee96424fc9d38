// inject_input decode + synthesis throughput through the command table, with the desktop backend
// replaced by a counter: the cost of the native side per event, without the system call.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "core_commands.h"
#include "input_injection.h"

namespace {

const skarvo::host::CommandTable& commands() {
  static const skarvo::host::CommandTable table = [] {
    skarvo::host::CommandTable t;
    skarvo::host::add_core_commands(t);
    return t;
  }();
  return table;
}

// Measures the time dispatch_command needs to decode and synthesize an inject_input event while
// count_input replaces the input backend. main registers one benchmark for each sample plus a mix
// of them; both bodies install the counter, loop over dispatch_command and put the earlier backend
// back. g_sent is shared by the counter and run, which uses it to check that each iteration sent
// one record.
std::uint64_t g_sent = 0;
int count_input(const skarvo::host::InputRecord&) {
  ++g_sent;
  return 1;
}

struct Sample {
  const char* name;
  std::string args;
};
const std::array<Sample, 6> kEvents = {{
    {"mousemove", R"({"event":{"type":"mousemove","x":0.4182,"y":0.73359375}})"},
    {"mousedown", R"({"event":{"type":"mousedown","x":0.4182,"y":0.73359375,"button":0}})"},
    {"mouseup", R"({"event":{"type":"mouseup","x":0.4182,"y":0.73359375,"button":0}})"},
    {"wheel", R"({"event":{"type":"wheel","deltaX":0,"deltaY":100}})"},
    {"keydown", R"({"event":{"type":"keydown","key":"a","code":"KeyA"}})"},
    {"keyup_by_code", R"({"event":{"type":"keyup","key":".","code":"Period"}})"},
}};

void run(benchmark::State& state, const std::string& args) {
  const auto previous = skarvo::host::set_input_backend(&count_input);
  g_sent = 0;
  for (auto _ : state) {
    auto reply = commands().run("inject_input", args);
    benchmark::DoNotOptimize(reply);
  }
  skarvo::host::set_input_backend(previous);
  if (g_sent != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("lost events");
  state.SetItemsProcessed(state.iterations());
}

// What a session mostly sends: pointer moves, with clicks, wheel turns and keys mixed in.
void mixed(benchmark::State& state) {
  const auto previous = skarvo::host::set_input_backend(&count_input);
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& args = (i % 8 < 3) ? kEvents[0].args : kEvents[i % kEvents.size()].args;
    auto reply = commands().run("inject_input", args);
    benchmark::DoNotOptimize(reply);
    ++i;
  }
  skarvo::host::set_input_backend(previous);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  // sample refers to an element of the static kEvents, so the captured reference still holds when
  // the benchmarks run after this loop.
  for (const Sample& sample : kEvents) {
    benchmark::RegisterBenchmark((std::string("inject_input/") + sample.name).c_str(),
                                 [&sample](benchmark::State& state) { run(state, sample.args); });
  }
  benchmark::RegisterBenchmark("inject_input/mixed", mixed);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
