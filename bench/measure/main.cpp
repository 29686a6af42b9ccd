/*
 * Runs one registered subcommand chosen by the first argument and supplies the helpers the
 * subcommands share. Each subcommand appends itself to the list from subcommands() while statics
 * are initialized. main finds argv[1] there by exact name and passes on the remaining arguments. A
 * missing or unknown name prints the sorted list and exits with 2.
 */
#include "measure.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace tavrin::measure {

std::vector<Subcommand>& subcommands() {
    // A function-local static is built on first call, so registrations running in other files'
    // static initializers find it ready whatever the order.
    static std::vector<Subcommand> list;
    return list;
}

double median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const size_t mid = samples.size() / 2;
    // For example {9,1,5,3} sorts to 1,3,5,9; mid is 2, the count is even, so the median is
    // (3+5)/2 = 4.
    return samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
}

void print_figure(const std::string& name, std::vector<double> samples, const std::string& unit) {
    if (samples.empty()) return;
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    std::printf("figure %s %.4g %s runs=%zu min=%.4g max=%.4g\n", name.c_str(), median(samples), unit.c_str(),
                samples.size(), *lo, *hi);
    std::fflush(stdout);
}

long proc_status_kb(const std::string& pid, const std::string& field) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    // Only a line starting with the field counts, e.g. "VmRSS:"; atol skips the spaces after it
    // and stops at " kB".
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
    return -1;
}

} // namespace tavrin::measure

namespace {

int usage() {
    std::cerr << "usage: tavrin-measure SUBCOMMAND [ARGS...]\n\nsubcommands:\n";
    // A copy, so sorting leaves the registry's order alone.
    auto list = tavrin::measure::subcommands();
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& s : list)
        std::cerr << "  " << s.name << "\n      " << s.help << "\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string name = argv[1];
    for (const auto& s : tavrin::measure::subcommands()) {
        if (s.name == name) return s.run(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::cerr << "tavrin-measure: unknown subcommand " << name << "\n";
    return usage();
}
