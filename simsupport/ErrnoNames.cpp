/*
 * Translates errno values to symbolic names and back by scanning one table in both directions, so
 * a row added there serves both lookups.
 */
#include "ErrnoNames.h"

#include <cerrno>

namespace simsupport {

namespace {

const struct {
    const char* name;
    int value;
} kErrnos[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EINTR", EINTR},         {"EIO", EIO},
    {"ENXIO", ENXIO},   {"EBADF", EBADF},   {"EAGAIN", EAGAIN},       {"ENOMEM", ENOMEM},
    {"EACCES", EACCES}, {"EFAULT", EFAULT}, {"EBUSY", EBUSY},         {"ENODEV", ENODEV},
    {"EISDIR", EISDIR}, {"EINVAL", EINVAL}, {"ENOTTY", ENOTTY},       {"ENOSPC", ENOSPC},
    {"ENOSYS", ENOSYS}, {"ETIMEDOUT", ETIMEDOUT}, {"EOPNOTSUPP", EOPNOTSUPP},
};

}  // namespace

std::string errnoName(int err) {
    for (const auto& e : kErrnos)
        if (e.value == err) return e.name;
    // A value without a row becomes decimal text, which errnoFromName does not turn back: 9999
    // gives "9999", and that gives 0.
    return std::to_string(err);
}

int errnoFromName(const std::string& name) {
    for (const auto& e : kErrnos)
        if (name == e.name) return e.value;
    return 0;
}

}  // namespace simsupport
