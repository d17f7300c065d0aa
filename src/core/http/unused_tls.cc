// libcurl's own dependencies (its RTMP and LDAP support) load a second TLS
// library whose constructor builds its certificate-syntax tables: about
// 110 KB of heap and a tenth of the program's start-up instructions, though
// nothing calls that library (the transport speaks HTTP and HTTPS through the
// TLS library libcurl was built with). Before it starts, that constructor
// asks the program through this hook whether to skip its own start; every
// user of the library starts it explicitly before use (libcurl when built
// with it, the LDAP and RTMP clients), and that still works. The definition
// must sit in the program, where the loader finds it before the library's
// own default.

// The hook carries the library's name for it.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" [[gnu::visibility("default"), gnu::used]] int _gnutls_global_init_skip() { return 1; }
