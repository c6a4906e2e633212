/*
 * Tries getrandom, then the random device, then a hash of time and process id, so a seed always
 * comes back.
 */
#include "seed_source.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// getrandom, then /dev/urandom for a kernel or sandbox without it.
bool SystemRandom(void* buf, std::size_t n)
{
    ssize_t got;
    do {
        // Non-blocking: before the kernel's pool is ready this fails at once and the device is
        // read instead.
        got = ::getrandom(buf, n, GRND_NONBLOCK);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(n))
        return true;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    do {
        got = ::read(fd, buf, n);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    return got == static_cast<ssize_t>(n);
}

}  // namespace

std::uint32_t ClockSeed()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t x = static_cast<std::uint64_t>(now.tv_sec) * 1000000007u +
                      static_cast<std::uint64_t>(now.tv_nsec) +
                      (static_cast<std::uint64_t>(::getpid()) << 32);
    // The process id lies in bits 32 and up, which the final cast drops; without this mixing it
    // would not affect the seed.
    x ^= x >> 33;  // fold the high bits into the low ones
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return static_cast<std::uint32_t>(x);
}

std::uint32_t SystemRandomSeed()
{
    std::uint32_t seed;
    return SystemRandom(&seed, sizeof seed) ? seed : ClockSeed();
}
