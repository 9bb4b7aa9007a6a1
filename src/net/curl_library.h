// libcurl, opened the first time an outgoing request needs it rather than linked into the program:
// the library and the ones it pulls in (TLS, Kerberos, LDAP, SSH) cost about 6 MiB of resident
// memory from the moment they are mapped, and an idle server makes no outgoing request.
#pragma once

#include <curl/curl.h>

namespace zephra {

// The libcurl functions the HTTP client calls, resolved from the loaded library.
struct CurlLibrary {
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    CURLM* (*multi_init)();
    CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...);
    CURLMcode (*multi_cleanup)(CURLM*);
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_socket_action)(CURLM*, curl_socket_t, int, int*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
};

// Opens libcurl and runs its global initialisation, once (thread-safe); throws
// std::runtime_error when the library or one of its functions cannot be found.
const CurlLibrary& curlLibrary();

}  // namespace zephra
