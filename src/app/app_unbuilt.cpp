// TEMPORARY: definitions of the App methods whose area is still being written, so that the hosts link.
// Each area deletes its entries here as it implements them in src/app/app_<area>.cpp; this file goes away
// once every method is built.
#include "app/app.h"

namespace qv {

namespace {
Error NotBuilt(const char* method) { return Error{std::string(method) + ": not built yet"}; }
}  // namespace

// Custom fields.

}  // namespace qv
