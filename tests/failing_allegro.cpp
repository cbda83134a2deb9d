// Loaded with LD_PRELOAD: makes the Allegro start-up call named by FOREST_FIRE_FAIL fail, so
// that the program's handling of each failure can be tried on a machine where all of them work;
// or the X server refuse what it would grant: the picture's shared memory (XShmAttach), or the
// program's second connection (second-connection). Every other call goes through.
#include <allegro.h>
#include <dlfcn.h>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool must_fail(const char *call)
{
    const char *chosen = std::getenv("FOREST_FIRE_FAIL");
    if (chosen == nullptr || std::strcmp(chosen, call) != 0)
        return false;
    std::snprintf(allegro_error, ALLEGRO_ERROR_SIZE, "%s failed on purpose", call);
    return true;
}

template <typename Function>
Function real(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

// install_allegro() is an inline wrapper around this.
int _install_allegro_version_check(int system_id, int *errno_ptr,
                                   int (*atexit_ptr)(void (*)(void)), int version)
{
    if (must_fail("install_allegro"))
        return -1;
    return real<int (*)(int, int *, int (*)(void (*)(void)), int)>(
        "_install_allegro_version_check")(system_id, errno_ptr, atexit_ptr, version);
}

int install_keyboard()
{
    if (must_fail("install_keyboard"))
        return -1;
    return real<int (*)()>("install_keyboard")();
}

int set_gfx_mode(int card, int w, int h, int v_w, int v_h)
{
    if (must_fail("set_gfx_mode"))
        return -1;
    return real<int (*)(int, int, int, int, int)>("set_gfx_mode")(card, w, h, v_w, v_h);
}

BITMAP *create_bitmap(int width, int height)
{
    if (must_fail("create_bitmap"))
        return nullptr;
    return real<BITMAP *(*)(int, int)>("create_bitmap")(width, height);
}

// An id that names no segment: the X server cannot attach it, as when the program runs in an
// IPC namespace of its own, and refuses the request.
Bool XShmAttach(Display *display, XShmSegmentInfo *segment)
{
    if (must_fail("XShmAttach"))
        segment->shmid = -1;
    return real<Bool (*)(Display *, XShmSegmentInfo *)>("XShmAttach")(display, segment);
}

// Allegro's connection opens; the one after it does not, as when the X server has room for no
// more clients.
Display *XOpenDisplay(const char *name)
{
    static int opened = 0;
    if (must_fail("second-connection") && ++opened > 1)
        return nullptr;
    return real<Display *(*)(const char *)>("XOpenDisplay")(name);
}

}  // extern "C"
