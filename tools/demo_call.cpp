// The demo host: loads liborvane.so as a host does and runs the module's life
// cycle, printing what each call answered.
#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {

template <typename F>
F Resolve(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = argc > 1 ? argv[1] : "liborvane.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "demo: cannot load %s: %s\n", path.c_str(), dlerror());
        return 1;
    }
    auto startDevCtl = Resolve<int (*)(int)>(library, "StartDevCtl");
    auto init = Resolve<int (*)(int)>(library, "Orvane_init");
    auto uninit = Resolve<int (*)()>(library, "Orvane_uninit");
    auto stopDevCtl = Resolve<void (*)()>(library, "StopDevCtl");
    if (!startDevCtl || !init || !uninit || !stopDevCtl) {
        std::fprintf(stderr, "demo: %s lacks the module-life exports\n", path.c_str());
        dlclose(library);
        return 1;
    }
    std::printf("loaded %s\n", path.c_str());
    std::printf("StartDevCtl(1)  -> %d\n", startDevCtl(1));
    std::printf("Orvane_init(1)  -> %d\n", init(1));
    std::printf("Orvane_uninit() -> %d\n", uninit());
    stopDevCtl();
    std::printf("StopDevCtl()    done\n");
    dlclose(library);
    std::printf("unloaded\n");
    return 0;
}
