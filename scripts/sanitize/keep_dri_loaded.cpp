// Linked into every program of a sanitizer build. Mesa unloads its DRI driver when the X
// display closes at exit; the few blocks the driver still holds then belong to no module and
// are reported as leaks that no suppression can name. Such a driver is kept loaded, so that
// its memory stays reachable; every other library is closed as usual.
#include <dlfcn.h>
#include <link.h>

#include <cstring>

extern "C" int dlclose(void* handle) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && std::strstr(map->l_name, "_dri.so"))
        return 0;
    using Close = int (*)(void*);
    static const auto next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    return next(handle);
}
