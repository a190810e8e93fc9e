// Linked into every program of a sanitizer build. The allocator's timed
// release of memory asks for the clock while it holds its own lock; under
// a preloaded libfaketime, which allocates on its first clock call, that
// call would wait for the lock for ever. The children of the end-to-end
// tests get no environment, so the option is built in.
extern "C" const char* __asan_default_options() { return "allocator_release_to_os_interval_ms=-1"; }
