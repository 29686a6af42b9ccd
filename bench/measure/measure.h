#pragma once

// tavrin-measure: whole-process figures (start-up, click to sound, page builds, scans).
// Each subcommand lives in its own file and registers itself with TAVRIN_MEASURE_SUBCOMMAND;
// main.cpp only dispatches. A subcommand prints one line per figure:
//   figure NAME MEDIAN UNIT runs=N min=MIN max=MAX

#include <functional>
#include <string>
#include <vector>

namespace tavrin::measure {

struct Subcommand {
    std::string name;
    std::string help;
    // Gets the arguments after the subcommand's name; returns the process exit code.
    std::function<int(const std::vector<std::string>& args)> run;
};

std::vector<Subcommand>& subcommands();

struct Registration {
    explicit Registration(Subcommand subcommand) { subcommands().push_back(std::move(subcommand)); }
};

// Prints the figure line for the samples (median, min, max); nothing for no samples.
void print_figure(const std::string& name, std::vector<double> samples, const std::string& unit);

// Median of the samples; 0 for none.
double median(std::vector<double> samples);

// A field of /proc/PID/status in kilobytes ("VmRSS:", "VmHWM:"), `pid` "self" for this process;
// -1 when unreadable.
long proc_status_kb(const std::string& pid, const std::string& field);

} // namespace tavrin::measure

#define TAVRIN_MEASURE_CONCAT_INNER(a, b) a##b
#define TAVRIN_MEASURE_CONCAT(a, b) TAVRIN_MEASURE_CONCAT_INNER(a, b)
#define TAVRIN_MEASURE_SUBCOMMAND(name, help, fn)                                                            \
    static const ::tavrin::measure::Registration TAVRIN_MEASURE_CONCAT(_tavrin_measure_, __LINE__) {         \
        ::tavrin::measure::Subcommand {                                                                      \
            name, help, fn                                                                                   \
        }                                                                                                    \
    }
