// The main of every benchmark program that goes over HTTP: libcurl is initialised once, before any
// benchmark runs.
#include <benchmark/benchmark.h>

#include "net/network_library.h"

int main(int argc, char** argv) {
    const vornquist::NetworkLibrary network;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
