// fork/exec with pipes for the three standard streams.
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tw::test {

// Input and both outputs are served in one poll loop, because a child stuck on one full pipe would
// never get to the others. argv must hold at least the program path, as args[0] goes straight to
// execve.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    std::signal(SIGPIPE, SIG_IGN); // a child that exits early must not kill the test with our write
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe))
        throw std::runtime_error("pipe failed");
    // Everything the child needs is made before the fork: other threads (a fixture server) may hold the
    // allocator's lock at that moment, and a child that allocates would wait for it forever.
    std::vector<std::string> environment;
    // A name in both unset_env and env ends up set: the inherited entry is dropped here and the
    // new value appended below, so unset A with env A=1 gives the child A=1.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        const auto unset = [&](const std::string& other) { return other == name; };
        if (std::none_of(options.unset_env.begin(), options.unset_env.end(), unset) &&
            std::none_of(options.env.begin(), options.env.end(),
                         [&](const auto& set) { return set.first == name; }))
            environment.push_back(text);
    }
    for (const auto& [name, value] : options.env)
        environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only once the vector is complete, since a later push_back could move the
    // strings.
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Without closing its copy of in_pipe[1], the child would never see end of file on its
        // standard input.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0)
            _exit(126);
        // A relative program path is resolved in working_dir, as chdir came first. Failure here
        // gives exit status 127, a failed chdir 126.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // If the parent kept the write ends, its reads below would never reach end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    ProcessResult result;
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (options.input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        // A blocking write of a large input could stall here while the child waits for its output
        // to be read.
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    int open_outputs = 2;
    bool terminated = false;
    while (open_outputs > 0 || in_fd >= 0) {
        // Finished streams are -1 by now, and poll skips negative descriptors.
        pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        if (options.terminate_when && !terminated && options.terminate_when()) {
            kill(pid, SIGTERM);
            terminated = true;
        }
        if (poll(fds, 3, options.terminate_when && !terminated ? 100 : -1) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
                --open_outputs;
            }
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // A pipe may take only part: of 200000 bytes, 65536 go now and 134464 wait for the
            // next round.
            const ssize_t n = write(in_fd, options.input.data() + written, options.input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            if (n < 0 || written == options.input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    int status = 0;
    // Reaped after the outputs are drained, since a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace tw::test
