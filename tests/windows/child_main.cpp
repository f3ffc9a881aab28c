// The program the Windows platform tests start: it reports what it was given through its standard
// output as UTF-8 lines, or plays a part (an echo, a worker, a parent of a bound child, a sleeper).
//
//   args                 each argument after "args", as program_arguments() gives it
//   exe                  its own executable path
//   echo                 each input line back, then exits with the number of lines
//   exit N               exits with N
//   sleep                sleeps for a minute
//   bound-sleeper        starts a bound "sleep" child of its own, prints that child's id, sleeps
//   worker PARENT_ID     a worker host: "got NAME" for each input line until two seconds pass without
//                        one, then "parent alive" or "parent gone"
#include "platform/child_process.h"
#include "platform/executable.h"
#include "platform/program_arguments.h"
#include "platform/worker_host.h"

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

void say(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    const std::vector<std::string> args = tw::platform::program_arguments(argc, argv);
    const std::string mode = args.size() > 1 ? args[1] : "";

    if (mode == "args") {
        for (std::size_t i = 2; i < args.size(); ++i)
            say(args[i]);
        return 0;
    }
    if (mode == "exe") {
        const std::u8string path = tw::platform::executable_path().u8string();
        say(std::string(path.begin(), path.end()));
        return 0;
    }
    if (mode == "echo") {
        int lines = 0;
        std::string line;
        while (std::getline(std::cin, line)) {
            say(line);
            ++lines;
        }
        return lines;
    }
    if (mode == "exit" && args.size() > 2)
        return std::stoi(args[2]);
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    if (mode == "bound-sleeper") {
        tw::platform::ChildProcess child(
            {.argv = {tw::platform::executable_path().string(), "sleep"}, .quiet = true});
        say(std::to_string(child.pid()));
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    if (mode == "worker" && args.size() > 2) {
        auto host = tw::platform::open_worker_host(std::stol(args[2]));
        std::string name;
        while (host->wait_line(name, std::chrono::seconds(2)) == tw::platform::WorkerHost::Wait::name)
            host->send("got " + name);
        host->send(host->parent_alive() ? "parent alive" : "parent gone");
        return 0;
    }
    std::fprintf(stderr, "unknown mode\n");
    return 100;
}
