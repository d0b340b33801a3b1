#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/Task.h"
#include "online/web/AccountCredentials.h"

namespace ktv {

// What an FTP operation gave.
struct FTPResult {
    bool ok = false;
    long responseCode = 0;  // the server's reply code that decided (probe: the reply to RETR)
    int64_t bytes = 0;      // retrieval: bytes written; size query: the size
    std::string error;      // libcurl's or the server's text, the account scrubbed from it
};

struct FTPRetrieveOptions {
    // Written bytes over the announced size, times progressScale; stored only while it is at
    // most progressScale, so an unknown (zero) size stores nothing.
    std::shared_ptr<std::atomic<float>> progress;
    float progressScale = 1.0f;
    // Called on the transferring thread with the length of every chunk written.
    std::function<void(size_t)> onChunk;
    std::shared_ptr<std::atomic<bool>> cancel;
    long connectTimeoutSeconds = 15;
    long stallTimeoutSeconds = 30;  // give up when nothing arrives for this long
};

// FTP in binary mode with an account, each call on its own libcurl easy handle. The blocking
// calls suit a pool thread (or a tool); the Async forms run on the run's FTPThreadPool and hand
// their result to the main thread. Addresses carry no account: it goes as credentials (an
// account written into an address is moved out), and no text handed back contains it.
class FTPClient {
public:
    static constexpr size_t kChunkSize = 2048;

    // RETR into localPath, through a temporary file beside it that is renamed on success and
    // removed on failure. The folder must exist.
    static FTPResult Retrieve(const std::string& url, const AccountCredentials& account,
                              const std::filesystem::path& localPath, const FTPRetrieveOptions& options = {});
    // SIZE of the remote file; bytes holds it.
    static FTPResult Size(const std::string& url, const AccountCredentials& account, long timeoutSeconds = 15);
    // Starts RETR and stops at the server's first reply to it, so nothing is transferred:
    // responseCode is 150 (or 125) when the file is there, the refusal's code otherwise.
    static FTPResult Probe(const std::string& url, const AccountCredentials& account, long timeoutSeconds = 15);

    static AsyncResult<FTPResult> RetrieveAsync(std::string url, AccountCredentials account,
                                                std::filesystem::path localPath, FTPRetrieveOptions options = {});
    static AsyncResult<FTPResult> SizeAsync(std::string url, AccountCredentials account);
    static AsyncResult<FTPResult> ProbeAsync(std::string url, AccountCredentials account);
};

}  // namespace ktv
