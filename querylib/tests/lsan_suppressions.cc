// Leaks of the ODBC drivers themselves, which LeakSanitizer would report at
// the exit of the sanitizer build: psqlODBC keeps 4 bytes of every
// connection made with ConnSettings. Unused without the sanitizers.
extern "C" const char* __lsan_default_suppressions() { return "leak:psqlodbca.so\nleak:psqlodbcw.so\n"; }
