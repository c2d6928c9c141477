// Runs a program in a child process with a time limit and collects its exit code and output.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Waits (up to ten seconds) until signalNumber is no longer pending for the process pid, as
// /proc/<pid>/status shows in its process-wide pending mask; returns at once when the process is gone.
inline void WaitUntilDelivered(pid_t pid, int signalNumber)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    const unsigned long long bit = 1ULL << (signalNumber - 1);
    for (int tries = 0; tries < 10000; ++tries) {
        std::FILE* status = std::fopen(path.c_str(), "r");
        if (status == nullptr)
            return;
        unsigned long long pending = 0;
        bool zombie = false;
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::strncmp(line, "ShdPnd:", 7) == 0 || std::strncmp(line, "SigPnd:", 7) == 0)
                pending |= std::strtoull(line + 7, nullptr, 16);
            else if (std::strncmp(line, "State:", 6) == 0)
                zombie = std::strchr(line, 'Z') != nullptr;
        }
        std::fclose(status);
        if (zombie || (pending & bit) == 0)
            return;
        usleep(1000);
    }
}

struct ProcessResult {
    int exitCode = -1; // -1 when killed by a signal or the time limit
    bool timedOut = false;
    bool signalled = false; // the signal of signalWhen was sent
    std::string output; // standard output and error together
};

// Runs arguments[0] with arguments in folder; environment entries "NAME=value" are set, entries
// "NAME=" are removed. Killed after seconds. With signalWhen, the child receives signalNumber
// signalTimes times once its output first holds that text, each one after the one before has
// been delivered (two sent at once would merge into one pending signal).
inline ProcessResult RunProcess(const std::vector<std::string>& arguments, const std::string& folder,
                                const std::vector<std::string>& environment, int seconds,
                                std::string signalWhen = {}, int signalNumber = SIGTERM, int signalTimes = 1)
{
    ProcessResult result;
    // Everything the child needs is made before the fork: other threads of the test may be
    // running, and the child only duplicates descriptors and starts the program.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        bool replaced = false;
        for (const std::string& change : environment)
            replaced = replaced || change.substr(0, change.find('=')) == name;
        if (!replaced)
            variables.push_back(variable);
    }
    for (const std::string& change : environment) {
        if (change.find('=') + 1 != change.size())
            variables.push_back(change);
    }
    std::vector<char*> argv, envp;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const std::string& variable : variables)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    // Close-on-exec: a program that another thread starts at the same time must not keep this
    // pipe open, or the reader would wait for that program to end as well.
    int pipes[2];
    if (pipe2(pipes, O_CLOEXEC) != 0)
        return result;
    const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipes[1], 1);
        dup2(pipes[1], 2);
        dup2(devnull, 0);
        if (chdir(folder.c_str()) != 0)
            _exit(127);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (devnull >= 0)
        close(devnull);
    close(pipes[1]);
    const int limitMs = seconds * 1000;
    int waited = 0;
    char buffer[4096];
    pollfd fd{pipes[0], POLLIN, 0};
    while (waited < limitMs) {
        const int ready = poll(&fd, 1, 100);
        if (ready > 0) {
            const ssize_t got = read(pipes[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            result.output.append(buffer, static_cast<size_t>(got));
            if (!signalWhen.empty() && result.output.find(signalWhen) != std::string::npos) {
                for (int sent = 0; sent < signalTimes; ++sent) {
                    if (sent > 0)
                        WaitUntilDelivered(child, signalNumber);
                    kill(child, signalNumber);
                }
                result.signalled = true;
                signalWhen.clear();
            }
        } else {
            waited += 100;
        }
    }
    close(pipes[0]);
    int status = 0;
    if (waited >= limitMs) {
        result.timedOut = true;
        kill(child, SIGKILL);
    }
    waitpid(child, &status, 0);
    if (!result.timedOut && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}
