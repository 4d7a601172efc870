// LeakSanitizer's built-in suppressions for pelvor-render (used only in
// sanitizer builds). OpenImageIO's PNG reader leaves libpng errors by
// longjmp, skipping the destructor of an error string it has just copied;
// that leak is inside the library, a few bytes, and only on the way to an
// error exit. The DICOM libraries it loads keep their dictionaries for the
// life of the process. The report of suppressions used is left out, so that the
// error message stays the only line on standard error.
//
// intercept_tls_get_addr=0: the sanitizer runtime of GCC 12 (and of GCC up
// to 13, LLVM up to 16) takes a dynamic TLS block that starts 16 bytes into
// a page for one with glibc 2.19's header, and reads the two words before
// it as the block's start and size. Since glibc 2.25 there is no such
// header; a block that lands there by chance gives the leak check a garbage
// range, and its stop-the-world tracer dies scanning it ("Tracer caught
// signal 11") at exit. The libraries behind the codec module take their TLS
// dynamically (they are loaded with dlopen), and where their blocks land
// follows everything allocated before: the paths a run is given, the
// environment, what the machine's libraries allocate. So one machine
// failed every run and another none. Without the interception the blocks
// are still scanned: they are heap blocks reachable from each thread's
// descriptor. Leak detection itself stays on.
#if defined(__SANITIZE_ADDRESS__)
#define PELVOR_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELVOR_LSAN 1
#endif
#endif

#ifdef PELVOR_LSAN
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() { return "leak:libOpenImageIO.so\nleak:libgdcm\nleak:libdcm\n";
}
extern "C" const char *__lsan_default_options();
extern "C" const char *__lsan_default_options() { return "print_suppressions=0:intercept_tls_get_addr=0"; }
#endif
