#pragma once
#include <curl/curl.h>

#include <string>

namespace ktv::test {

struct HttpReply {
    long status = 0;
    std::string body;
    std::string error;
};

// A plain blocking libcurl call for test set-up (server control, reading what arrived), kept
// apart from the request code under test.
inline HttpReply BlockingHttp(const std::string& method, const std::string& url, const std::string& body = {}) {
    HttpReply reply;
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
        static_cast<std::string*>(u)->append(p, s * n);
        return s * n;
    });
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &reply.body);
    CURLcode rc = curl_easy_perform(e);
    if (rc != CURLE_OK) reply.error = curl_easy_strerror(rc);
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_cleanup(e);
    return reply;
}

}  // namespace ktv::test
