#include "support/loop_device.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

std::string runCaptured(const std::vector<std::string>& args, int& status) {
    status = -1;
    std::string out;
    if (args.empty()) return out;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return out;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char buf[256];
    for (;;) {
        const ssize_t n = read(pipeFds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    close(pipeFds[0]);
    int wstatus = 0;
    if (pid > 0) {
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
        if (WIFEXITED(wstatus)) status = WEXITSTATUS(wstatus);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

LoopDevice::LoopDevice(const std::filesystem::path& image, LoopOptions options) {
    std::vector<std::string> args = {"losetup", "-f", "--show", "--sector-size",
                                     std::to_string(options.sectorSize)};
    if (options.directIo) args.push_back("--direct-io=on");
    args.push_back(image.string());
    int status = 0;
    const std::string out = runCaptured(args, status);
    if (status == 0 && out.rfind("/dev/loop", 0) == 0) path_ = out;
    else why_ = out.empty() ? "losetup could not be run" : out;
}

LoopDevice::~LoopDevice() {
    if (path_.empty()) return;
    int status = 0;
    runCaptured({"losetup", "-d", path_}, status);
}
