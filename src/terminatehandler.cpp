// The DLL's terminate handler. No exception ever leaves an export or the
// entry point, so terminate is never reached; but the tool chain's default
// handler prints the exception's demangled type name, which links a
// demangler and a printf into the DLL: about 70 KB of its 240 KB, all read
// from disk at every load. Ending the process plainly keeps it out.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
