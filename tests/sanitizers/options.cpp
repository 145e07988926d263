// The sanitizers' settings for every executable of a ZUV_SANITIZE build,
// compiled into each one so that the tests, the scripts that start `zuv` and a
// run by hand all behave the same. ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS
// in the environment are read after these and win.

// A fault found by a sanitizer ends the process with status 99, which no part
// of zuv uses: a test that expects the refusal's 1 or an error's 2 cannot
// mistake a sanitizer report for it. Static objects are checked for using one
// another before they are constructed.
extern "C" const char* __asan_default_options() {
    return "exitcode=99:check_initialization_order=1:strict_init_order=1";
}

// With the whole stack, where one line would not say how the code got there.
extern "C" const char* __ubsan_default_options() { return "exitcode=99:print_stacktrace=1"; }
