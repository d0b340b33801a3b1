// The libcurl functions the online code calls, defined here and forwarded to the library,
// which is opened at the first call instead of being linked. Linked, libcurl and what it
// brings (TLS, HTTP/2, SSH, LDAP, Kerberos, IDN: 26 libraries here) are mapped and relocated
// at every start of every program holding the online code, about a third of that start-up,
// though most runs never make a request. The call sites stay plain libcurl.
//
// Without the library every call fails the way libcurl reports a failure (no handle,
// CURLE_FAILED_INIT), which the callers already turn into a failed request; the reason is
// logged once. A program that also links libcurl itself gets that same copy.
#include "online/web/CurlLibrary.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdlib>

#include "app/Log.h"

namespace ktv {

namespace {

struct Library {
    void* handle = nullptr;
    std::string error;
};

const Library& Opened() {
    static const Library library = [] {
        Library l;
        const char* env = std::getenv("KTV_LIBCURL");
        // The soname has stayed 4 since libcurl 7.16, across the 8.x releases too.
        const std::string file = env && *env ? env : "libcurl.so.4";
        l.handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!l.handle) {
            const char* why = dlerror();
            l.error = why ? why : file + ": cannot be opened";
        } else if (!dlsym(l.handle, "curl_easy_init")) {
            l.error = file + " has no curl_easy_init (not libcurl?)";
            dlclose(l.handle);
            l.handle = nullptr;
        }
        if (!l.handle) Debug::LogError("Web: libcurl could not be opened, no request can be made: " + l.error);
        return l;
    }();
    return library;
}

template <class F>
F Resolve(const char* name) {
    const Library& l = Opened();
    return l.handle ? reinterpret_cast<F>(dlsym(l.handle, name)) : nullptr;
}

// The real function, looked up once; null without the library.
#define KTV_CURL_REAL(name) static const auto real = Resolve<decltype(&::name)>(#name)

}  // namespace

bool CurlLibrary::Available() { return Opened().handle != nullptr; }

const std::string& CurlLibrary::LoadError() { return Opened().error; }

}  // namespace ktv

using ktv::Resolve;

extern "C" {

CURLcode curl_global_init(long flags) {
    KTV_CURL_REAL(curl_global_init);
    return real ? real(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
    KTV_CURL_REAL(curl_easy_init);
    return real ? real() : nullptr;
}

// The one argument after the option has the type the option's number range declares, read
// here as libcurl itself reads it. Function pointers travel as data pointers: the same
// registers on every ABI this runs on, as dlsym already assumes.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    KTV_CURL_REAL(curl_easy_setopt);
    if (!real) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode r;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        r = real(curl, option, va_arg(args, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        r = real(curl, option, va_arg(args, curl_off_t));
    else
        r = real(curl, option, va_arg(args, void*));
    va_end(args);
    return r;
}

// Every CURLINFO_* value is written through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    KTV_CURL_REAL(curl_easy_getinfo);
    if (!real) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    CURLcode r = real(curl, info, va_arg(args, void*));
    va_end(args);
    return r;
}

CURLcode curl_easy_perform(CURL* curl) {
    KTV_CURL_REAL(curl_easy_perform);
    return real ? real(curl) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* curl) {
    KTV_CURL_REAL(curl_easy_cleanup);
    if (real) real(curl);
}

const char* curl_easy_strerror(CURLcode code) {
    KTV_CURL_REAL(curl_easy_strerror);
    return real ? real(code) : "libcurl could not be opened";
}

void curl_free(void* p) {
    KTV_CURL_REAL(curl_free);
    if (real) real(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* data) {
    KTV_CURL_REAL(curl_slist_append);
    return real ? real(list, data) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    KTV_CURL_REAL(curl_slist_free_all);
    if (real) real(list);
}

CURLU* curl_url(void) {
    KTV_CURL_REAL(curl_url);
    return real ? real() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
    KTV_CURL_REAL(curl_url_cleanup);
    if (real) real(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
    KTV_CURL_REAL(curl_url_get);
    return real ? real(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
    KTV_CURL_REAL(curl_url_set);
    return real ? real(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLM* curl_multi_init(void) {
    KTV_CURL_REAL(curl_multi_init);
    return real ? real() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
    KTV_CURL_REAL(curl_multi_add_handle);
    return real ? real(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
    KTV_CURL_REAL(curl_multi_remove_handle);
    return real ? real(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    KTV_CURL_REAL(curl_multi_perform);
    return real ? real(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeoutMs, int* ready) {
    KTV_CURL_REAL(curl_multi_poll);
    return real ? real(multi, extra, count, timeoutMs, ready) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    KTV_CURL_REAL(curl_multi_info_read);
    return real ? real(multi, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    KTV_CURL_REAL(curl_multi_cleanup);
    return real ? real(multi) : CURLM_BAD_HANDLE;
}

const char* curl_multi_strerror(CURLMcode code) {
    KTV_CURL_REAL(curl_multi_strerror);
    return real ? real(code) : "libcurl could not be opened";
}

}  // extern "C"
