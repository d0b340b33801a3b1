// Preloaded by bench/startup.py into the program it times: wraps the C library's start to
// write, to the file descriptor named by KTV_STARTUP_FD, the moment main is entered with the
// peak resident memory until then, and that peak again at exit. Everything before main is the
// start-up a program pays whatever it does: exec, the dynamic loader mapping and relocating its
// libraries, and their static initialisers.
//
// The peak is the kernel's VmHWM of this process image: getrusage's figure would include the
// starting process's memory, which exec passes on. Plain C calls only, so the probe adds no
// library of its own.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using Main = int (*)(int, char**, char**);
using StartMain = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);

Main g_main = nullptr;
int g_out = -1;

long PeakResidentKiB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kib;
}

void Report(const char* what, long long ns) {
    if (g_out < 0) return;
    char line[96];
    int n = std::snprintf(line, sizeof line, "%s %lld %ld\n", what, ns, PeakResidentKiB());
    if (n > 0 && write(g_out, line, static_cast<size_t>(n)) < 0) std::perror("startup_probe");
}

int TimedMain(int argc, char** argv, char** envp) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (const char* fd = getenv("KTV_STARTUP_FD")) {
        g_out = atoi(fd);
        fcntl(g_out, F_SETFD, FD_CLOEXEC);
    }
    Report("main", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    // Programs this one starts are not the ones being timed.
    unsetenv("KTV_STARTUP_FD");
    unsetenv("LD_PRELOAD");
    return g_main(argc, argv, envp);
}

// Runs at exit after the program's own static destructors.
__attribute__((destructor)) void AtExit() { Report("exit", 0); }

}  // namespace

extern "C" int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(),
                                 void (*rtldFini)(), void* stackEnd) {
    auto real = reinterpret_cast<StartMain>(dlsym(RTLD_NEXT, "__libc_start_main"));
    if (!real) std::abort();
    g_main = main;
    return real(TimedMain, argc, argv, init, fini, rtldFini, stackEnd);
}
