// Loaded with LD_PRELOAD: makes certain a race that is otherwise rare natively, SIGKILL between
// Allegro's making of the picture's shared-memory segment (shmget()) and the program's attaching
// and marking it for removal (shmat()). Here that moment is made as long as emulation can make
// it, and the test kills the program in it. Allegro calls shmget() through its exported symbol,
// so this definition comes first.
#include <dlfcn.h>
#include <sys/shm.h>

#include <chrono>
#include <thread>

namespace {

constexpr auto MOMENT = std::chrono::milliseconds(500);

}  // namespace

extern "C" int shmget(key_t key, size_t size, int flags) noexcept
{
    using Shmget = int (*)(key_t, size_t, int);
    static const auto next = reinterpret_cast<Shmget>(dlsym(RTLD_NEXT, "shmget"));
    const int id = next(key, size, flags);
    if (id != -1)
        std::this_thread::sleep_for(MOMENT);
    return id;
}
