/*
 * Performs blocking FTP downloads, size queries and file probes through libcurl, and offers each
 * one as a job for the thread pool. Each operation builds an FTPHandle, checks that easy is set,
 * adds its own options, performs the transfer and turns the outcome into an FTPResult. libcurl
 * calls back into the handle for reply lines and progress, and during a download into RetrieveSink
 * for the data. The pool's stopping flag reaches a transfer through the handle, and a download
 * also obeys the caller's cancel flag.
 */
#include "online/ftp/FTPClient.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "online/ftp/FTPThreadPool.h"

namespace ktv {

namespace {

// Shared by the transferring threads, so two downloads to one path within this process get
// different temporary files.
std::atomic<uint64_t> g_tempCounter{0};

// One easy handle with its address, for one blocking FTP call.
struct FTPHandle {
    CURL* easy = nullptr;
    CURLU* url = nullptr;
    // A copy, because the constructor may fill it from the address.
    AccountCredentials account;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Both flags are borrowed and may be null; whoever sets them must keep them alive until the
    // transfer ends.
    const std::atomic<bool>* cancel = nullptr;
    const std::atomic<bool>* stopping = nullptr;
    long preliminaryCode = 0;  // a 1xx reply (to RETR)
    long sizeCode = 0;         // the 213 reply to SIZE
    bool stopAtPreliminary = false;
    // Filled on each constructor path that leaves easy null; callers test easy and hand this text
    // back.
    std::string setupError;

    FTPHandle(const std::string& address, AccountCredentials acc) : account(std::move(acc)) {
        // Pool threads may create their first handles at the same moment, and the global setup has
        // to be finished before one of them uses libcurl.
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        url = curl_url();
        if (!url || curl_url_set(url, CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
            setupError = "Malformed FTP address";
            return;
        }
        char* scheme = nullptr;
        bool isFtp = false;
        if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
            std::string s = scheme;
            std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            isFtp = s == "ftp";
            curl_free(scheme);
        }
        if (!isFtp) {
            setupError = "Not an ftp address";
            return;
        }
        // An account written into the address is taken out and sent as credentials.
        for (auto [part, field] : {std::pair{CURLUPART_USER, &account.user}, std::pair{CURLUPART_PASSWORD, &account.password}}) {
            char* value = nullptr;
            if (curl_url_get(url, part, &value, CURLU_URLDECODE) == CURLUE_OK && value) {
                if (field->empty()) *field = value;
                curl_free(value);
                curl_url_set(url, part, nullptr, 0);
            }
        }
        easy = curl_easy_init();
        if (!easy) {
            setupError = "libcurl could not make a handle";
            return;
        }
        curl_easy_setopt(easy, CURLOPT_CURLU, url);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
        // Keeps libcurl from using signals for its timeouts, which does not suit transfers on
        // several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(easy, CURLOPT_TRANSFERTEXT, 0L);
        curl_easy_setopt(easy, CURLOPT_USERNAME, account.user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, account.password.c_str());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnReply);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        // libcurl calls the progress function only while NOPROGRESS is 0, and that function is
        // what carries a cancellation into the transfer.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    }
    ~FTPHandle() {
        // The easy handle goes first, since it refers to the URL handle set on it.
        if (easy) curl_easy_cleanup(easy);
        if (url) curl_url_cleanup(url);
    }
    // libcurl holds the addresses of this object and of its error buffer, so a copy would leave
    // them pointing at the wrong handle.
    FTPHandle(const FTPHandle&) = delete;
    FTPHandle& operator=(const FTPHandle&) = delete;

    bool Cancelled() const { return (cancel && *cancel) || (stopping && *stopping); }

    // libcurl hands FTP reply lines to the header callback.
    static size_t OnReply(char* data, size_t size, size_t count, void* userdata) {
        auto* h = static_cast<FTPHandle*>(userdata);
        size_t n = size * count;
        // Only three digits followed by a space count as a reply code; a continuation line such as
        // "150-" is passed over. "150 Opening" gives 1 * 100 + 5 * 10 + 0 = 150.
        if (n >= 4 && std::isdigit(static_cast<unsigned char>(data[0])) &&
            std::isdigit(static_cast<unsigned char>(data[1])) && std::isdigit(static_cast<unsigned char>(data[2])) &&
            data[3] == ' ') {
            long code = (data[0] - '0') * 100 + (data[1] - '0') * 10 + (data[2] - '0');
            if (code >= 100 && code < 200) {
                h->preliminaryCode = code;
                if (h->stopAtPreliminary) return 0;  // the probe has its answer: stop before any data
            }
            if (code == 213) h->sizeCode = code;
        }
        // Any other count would make libcurl fail the transfer.
        return n;
    }

    // A nonzero return ends the transfer with CURLE_ABORTED_BY_CALLBACK, which RetrieveWith
    // reports as "Transfer cancelled".
    static int OnProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<FTPHandle*>(userdata)->Cancelled() ? 1 : 0;
    }

    // The error buffer holds the more detailed text but may be empty, in which case the general
    // text for the code is used.
    std::string ErrorText(CURLcode code) const {
        std::string text = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
        return account.Scrub(std::move(text));
    }

    long ResponseCode() const {
        long rc = 0;
        if (easy) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &rc);
        return rc;
    }
};

// Writes the data of one download to its temporary file. The file is opened at the first data, so
// a refused transfer creates none. handle and options are borrowed for the length of the transfer.
struct RetrieveSink {
    FTPHandle* handle = nullptr;
    const FTPRetrieveOptions* options = nullptr;
    std::filesystem::path tempFile;
    FILE* file = nullptr;
    int64_t written = 0;
    // Says why the disk side failed; libcurl itself would only report a write error.
    std::string writeError;

    bool Open() {
        if (file) return true;
        file = std::fopen(tempFile.c_str(), "wb");
        if (!file) writeError = "Cannot create " + tempFile.string() + ": " + std::strerror(errno);
        return file != nullptr;
    }

    static size_t Write(char* data, size_t size, size_t count, void* userdata) {
        auto* s = static_cast<RetrieveSink*>(userdata);
        size_t n = size * count;
        // Returning fewer bytes than were delivered makes libcurl stop.
        if (!s->Open()) return 0;
        curl_off_t total = -1;
        curl_easy_getinfo(s->handle->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        // Splits a larger delivery so that progress and onChunk advance in small steps: 5000 bytes
        // become pieces of 2048, 2048 and 904.
        for (size_t off = 0; off < n; off += FTPClient::kChunkSize) {
            size_t piece = std::min(FTPClient::kChunkSize, n - off);
            if (std::fwrite(data + off, 1, piece, s->file) != piece) {
                s->writeError = "Cannot write " + s->tempFile.string() + ": " + std::strerror(errno);
                return 0;
            }
            s->written += static_cast<int64_t>(piece);
            if (s->options->progress && total > 0) {
                // With a scale of 1, 1024 of 4096 bytes store 0.25. Once more bytes arrive than
                // were announced, the last stored value stays.
                float p = static_cast<float>(static_cast<double>(s->written) / static_cast<double>(total)) *
                          s->options->progressScale;
                if (p <= s->options->progressScale) s->options->progress->store(p);
            }
            if (s->options->onChunk) s->options->onChunk(piece);
        }
        return n;
    }
};

// Downloads to a temporary name, closes the file and only then renames it, so localPath never
// shows a partly written download from this call.
FTPResult RetrieveWith(const std::string& url, const AccountCredentials& account, const std::filesystem::path& localPath,
                       const FTPRetrieveOptions& options, const std::atomic<bool>* stopping) {
    FTPResult result;
    FTPHandle h(url, account);
    if (!h.easy) {
        result.error = h.setupError;
        return result;
    }
    h.cancel = options.cancel.get();
    h.stopping = stopping;
    RetrieveSink sink;
    sink.handle = &h;
    sink.options = &options;
    // For "a.mp4", process 12 and count 3 this gives "a.mp4.12-3.part". The process id keeps
    // several processes apart, and the shared folder keeps the rename within one directory.
    sink.tempFile = localPath;
    sink.tempFile += "." + std::to_string(::getpid()) + "-" + std::to_string(++g_tempCounter) + ".part";
    curl_easy_setopt(h.easy, CURLOPT_WRITEFUNCTION, &RetrieveSink::Write);
    curl_easy_setopt(h.easy, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h.easy, CURLOPT_BUFFERSIZE, static_cast<long>(FTPClient::kChunkSize));
    curl_easy_setopt(h.easy, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    curl_easy_setopt(h.easy, CURLOPT_FTP_RESPONSE_TIMEOUT, options.stallTimeoutSeconds);
    // Less than 1 byte per second for the whole stall time ends the transfer; its total duration
    // has no limit, so a slow but steady download can finish.
    curl_easy_setopt(h.easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h.easy, CURLOPT_LOW_SPEED_TIME, options.stallTimeoutSeconds);

    CURLcode code = curl_easy_perform(h.easy);
    result.responseCode = h.ResponseCode();
    result.bytes = sink.written;
    bool ok = code == CURLE_OK && sink.Open();  // an empty file still becomes a file
    if (sink.file) {
        // Closing flushes the buffered bytes, so a full disk may show only here; the rename must
        // wait for this result.
        if (std::fclose(sink.file) != 0 && ok) {
            ok = false;
            sink.writeError = "Cannot write " + sink.tempFile.string() + ": " + std::strerror(errno);
        }
        sink.file = nullptr;
    }
    std::error_code ec;
    if (ok) {
        std::filesystem::rename(sink.tempFile, localPath, ec);
        if (ec) {
            ok = false;
            sink.writeError = "Cannot move the download to " + localPath.string() + ": " + ec.message();
        }
    }
    if (!ok) {
        // The temporary file may not exist yet, which remove does not treat as an error.
        std::filesystem::remove(sink.tempFile, ec);
        // A disk failure also makes the libcurl code an error, so its own more exact text is
        // tested first.
        if (!sink.writeError.empty())
            result.error = h.account.Scrub(sink.writeError);
        else if (code == CURLE_ABORTED_BY_CALLBACK)
            result.error = "Transfer cancelled";
        else
            result.error = h.ErrorText(code);
    }
    result.ok = ok;
    return result;
}

FTPResult SizeWith(const std::string& url, const AccountCredentials& account, long timeoutSeconds,
                   const std::atomic<bool>* stopping) {
    FTPResult result;
    FTPHandle h(url, account);
    if (!h.easy) {
        result.error = h.setupError;
        return result;
    }
    h.stopping = stopping;
    curl_easy_setopt(h.easy, CURLOPT_NOBODY, 1L);
    // libcurl hands the size as header text to the write function; without one it goes to stdout.
    curl_easy_setopt(h.easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    // Only the size is wanted, so the file time is not asked for.
    curl_easy_setopt(h.easy, CURLOPT_FILETIME, 0L);
    curl_easy_setopt(h.easy, CURLOPT_TIMEOUT, timeoutSeconds);
    CURLcode code = curl_easy_perform(h.easy);
    // Stays below zero when no size is known, while 0 is a valid answer for an empty file.
    curl_off_t length = -1;
    curl_easy_getinfo(h.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // libcurl keeps only the latest code, so the 213 caught by OnReply is preferred as the reply
    // that carried the size.
    result.responseCode = h.sizeCode ? h.sizeCode : h.ResponseCode();
    if (code == CURLE_OK && length >= 0) {
        result.ok = true;
        result.bytes = length;
    } else {
        result.error = code == CURLE_OK ? std::string("The server gave no size") : h.ErrorText(code);
    }
    return result;
}

FTPResult ProbeWith(const std::string& url, const AccountCredentials& account, long timeoutSeconds,
                    const std::atomic<bool>* stopping) {
    FTPResult result;
    FTPHandle h(url, account);
    if (!h.easy) {
        result.error = h.setupError;
        return result;
    }
    h.stopping = stopping;
    h.stopAtPreliminary = true;
    // Should data come without a preliminary reply, the first byte ends the probe too.
    curl_easy_setopt(h.easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t, void*) -> size_t { return 0; });
    curl_easy_setopt(h.easy, CURLOPT_TIMEOUT, timeoutSeconds);
    CURLcode code = curl_easy_perform(h.easy);
    // Stopping in OnReply comes back from libcurl as an error code, so the preliminary reply is
    // tested before code and counts as success.
    if (h.preliminaryCode) {
        result.ok = true;
        result.responseCode = h.preliminaryCode;
    } else {
        // A refusal such as 550 ends up here, with its number in responseCode.
        result.responseCode = h.ResponseCode();
        result.ok = code == CURLE_OK;
        if (!result.ok) result.error = h.ErrorText(code);
    }
    return result;
}

}  // namespace

FTPResult FTPClient::Retrieve(const std::string& url, const AccountCredentials& account,
                              const std::filesystem::path& localPath, const FTPRetrieveOptions& options) {
    // Without a stopping flag, a blocking download can be ended early only through options.cancel.
    return RetrieveWith(url, account, localPath, options, nullptr);
}

FTPResult FTPClient::Size(const std::string& url, const AccountCredentials& account, long timeoutSeconds) {
    return SizeWith(url, account, timeoutSeconds, nullptr);
}

FTPResult FTPClient::Probe(const std::string& url, const AccountCredentials& account, long timeoutSeconds) {
    return ProbeWith(url, account, timeoutSeconds, nullptr);
}

AsyncResult<FTPResult> FTPClient::RetrieveAsync(std::string url, AccountCredentials account,
                                                std::filesystem::path localPath, FTPRetrieveOptions options) {
    AsyncResult<FTPResult> out;
    // The job captures copies, because the parameters of this call are gone when a pool thread
    // gets to it. The stopping flag belongs to the pool.
    FTPThreadPool::Current()->Queue([=](const std::atomic<bool>& stopping) {
        out.Set(RetrieveWith(url, account, localPath, options, &stopping));
    });
    return out;
}

AsyncResult<FTPResult> FTPClient::SizeAsync(std::string url, AccountCredentials account) {
    AsyncResult<FTPResult> out;
    FTPThreadPool::Current()->Queue(
        [=](const std::atomic<bool>& stopping) { out.Set(SizeWith(url, account, 15, &stopping)); });
    return out;
}

AsyncResult<FTPResult> FTPClient::ProbeAsync(std::string url, AccountCredentials account) {
    AsyncResult<FTPResult> out;
    FTPThreadPool::Current()->Queue(
        [=](const std::atomic<bool>& stopping) { out.Set(ProbeWith(url, account, 15, &stopping)); });
    return out;
}

}  // namespace ktv
