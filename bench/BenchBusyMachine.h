// Loads the machine while a benchmark runs, to show that its ratio holds on a busy machine:
// with "--busy" on the command line (taken out before Google Benchmark reads the arguments),
// one spinning thread per core runs at normal priority for the whole run, as other users' jobs
// on a shared server would. Both the contender and its reference then compete with the same load.
// BusyProcesses loads it with processes of their own instead, whose CPU time is not counted as
// the benchmark's.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <cstdint>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace benchbusy {

// Processes that spin at normal priority until this object goes (then killed and reaped), or
// the process that made them ends.
// Made before any thread of the caller exists, the children hold no lock of a thread.
class BusyProcesses
{
public:
    explicit BusyProcesses(int processes)
    {
        for (int i = 0; i < processes; ++i) {
            const pid_t parent = getpid();
            const pid_t pid = fork();
            if (pid == 0) {
                // A benchmark killed or crashed takes its load with it.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent)
                    _exit(0);
                volatile std::uint64_t x = 1;
                for (;;)
                    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            }
            if (pid > 0)
                m_children.push_back(pid);
        }
    }
    ~BusyProcesses()
    {
        for (const pid_t pid : m_children)
            kill(pid, SIGKILL);
        for (const pid_t pid : m_children)
            waitpid(pid, nullptr, 0);
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

    int count() const { return int(m_children.size()); }

private:
    std::vector<pid_t> m_children;
};

// Takes "--busy" (one spinning process per core but one) or "--busy=N" out of the arguments;
// returns the number of busy processes asked for, 0 without the flag.
inline int takeBusyProcessCount(int& argc, char** argv)
{
    int busy = 0;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--busy") == 0)
            busy = std::max(1, int(std::thread::hardware_concurrency()) - 1);
        else if (std::strncmp(argv[i], "--busy=", 7) == 0)
            busy = std::max(0, std::atoi(argv[i] + 7));
        else
            argv[kept++] = argv[i];
    }
    argc = std::min(argc, kept);
    return busy;
}

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
inline std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

class BusyMachine
{
public:
    explicit BusyMachine(unsigned threads)
    {
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back([this] {
                volatile unsigned long sink = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    for (int k = 0; k < 100000; ++k)
                        sink = sink + static_cast<unsigned long>(k);
            });
    }
    ~BusyMachine()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// Removes "--busy" from the arguments and, when it was there, starts the load (one spinning
// thread per core); the load ends when the returned object is destroyed.
inline std::unique_ptr<BusyMachine> takeBusyFlag(int& argc, char** argv)
{
    bool busy = false;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--busy") == 0)
            busy = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    if (!busy)
        return nullptr;
    return std::make_unique<BusyMachine>(std::max(1u, std::thread::hardware_concurrency()));
}

// The main of a benchmark program that takes "--busy": the registered benchmarks run with the
// load when the flag was given.
inline int runBenchmarks(int argc, char** argv)
{
    const auto busy = takeBusyFlag(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace benchbusy
