// One 200 MB download from a loopback HTTP server into a file: the FileTransfer (with an anonymous
// and with a kept partial file) against a bare libcurl easy request writing the same file, and
// the rise of peak memory each needs.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/net/FileTransfer.h"
#include "tests/support/HttpServer.h"

namespace {

constexpr std::size_t kSongBytes = 200u << 20;
constexpr std::size_t kChunk = 1u << 20;

// One server for the whole run, streaming the body from one 1 MiB buffer so that it holds
// little memory of its own.
class Server {
public:
    Server() : chunk_(kChunk, 'x'), server_(testsupport::HttpServer::Plain()) {
        server_->routes().Get("/song.m4a", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                kSongBytes, "audio/mp4",
                [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    const std::size_t inChunk = offset % kChunk;
                    sink.write(chunk_.data() + inChunk, std::min(length, kChunk - inChunk));
                    return true;
                });
        });
        server_->Start();
        std::string pattern =
            (std::filesystem::temp_directory_path() / "download-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) folder_ = pattern;
    }
    ~Server() {
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    std::string Url() const { return server_->Url("/song.m4a"); }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::string chunk_;
    std::unique_ptr<testsupport::HttpServer> server_;
    std::filesystem::path folder_;
};

Server& TheServer() {
    // A fixed threshold: every large buffer is mapped fresh and returned when freed, so both
    // sides meet the same allocator whatever ran before.
    static const bool fixedThreshold = mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1;
    (void)fixedThreshold;
    static Server server;
    return server;
}

std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* user) {
    const int descriptor = *static_cast<int*>(user);
    std::size_t left = size * count;
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, left);
        if (written <= 0) return 0;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return size * count;
}

// libcurl as it comes, one kept easy handle (so connections are reused, as the FileTransfer's
// are), writing the body with write(2) into a file in the same folder; `flushed` also flushes the
// file and its folder to the disk at the end, as the FileTransfer does before it reports a song
// complete, so that the two compare the same work.
class BareCurl {
public:
    explicit BareCurl(bool flushed = false) : easy_(curl_easy_init()), flushed_(flushed) {}
    ~BareCurl() { curl_easy_cleanup(easy_); }
    std::uint64_t Fetch(const std::string& url, const std::filesystem::path& folder) {
        const std::filesystem::path target = folder / "bare.m4a";
        int descriptor = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, WriteToFile);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &descriptor);
        const CURLcode code = curl_easy_perform(easy_);
        if (flushed_) {
            ::fsync(descriptor);
            const int folderDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::fsync(folderDescriptor);
            ::close(folderDescriptor);
        }
        ::close(descriptor);
        const std::uint64_t size = std::filesystem::file_size(target);
        std::filesystem::remove(target);
        return code == CURLE_OK ? size : 0;
    }

private:
    CURL* easy_;
    bool flushed_;
};

class ViaFileTransfer {
public:
    explicit ViaFileTransfer(bool kept) : kept_(kept) {}
    std::uint64_t Fetch(const std::string& url, const std::filesystem::path& folder) {
        const std::filesystem::path target = folder / "song.m4a";
        const net::FetchResult result = downloader_.FetchToFile({
            .url = url,
            .destination = target,
            .partialFile = kept_ ? folder / ".share.m4a.part" : std::filesystem::path(),
        });
        std::filesystem::remove(target);
        return result.outcome == net::FetchOutcome::Complete ? result.fileBytes : 0;
    }

private:
    bool kept_;
    net::FileTransfer downloader_;
};

struct Bare : BareCurl {};
struct BareFlushed : BareCurl {
    BareFlushed() : BareCurl(true) {}
};
struct Anonymous : ViaFileTransfer {
    Anonymous() : ViaFileTransfer(false) {}
};
struct Kept : ViaFileTransfer {
    Kept() : ViaFileTransfer(true) {}
};

template <class Client>
void BM_Download200MB(benchmark::State& state) {
    Server& server = TheServer();
    Client client;
    client.Fetch(server.Url(), server.folder());  // warm: connection, page cache, allocator
    for (auto _ : state) {
        if (client.Fetch(server.Url(), server.folder()) != kSongBytes) {
            state.SkipWithError("incomplete download");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSongBytes));
}

long StatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return 0;
}

// The rise of the resident set's high-water mark over one 200 MB download by a fresh client (its
// handles and buffers included), in MB.
template <class Client>
void BM_PeakMemory200MB(benchmark::State& state) {
    Server& server = TheServer();
    Client().Fetch(server.Url(), server.folder());  // warm: libraries, server threads, arenas
    double risesMb = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark
        const long before = StatusKilobytes("VmRSS:");
        Client().Fetch(server.Url(), server.folder());
        risesMb += static_cast<double>(StatusKilobytes("VmHWM:") - before) / 1024.0;
    }
    state.counters["peak_rise_MB"] =
        benchmark::Counter(risesMb / static_cast<double>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_Download200MB<Bare>)->Name("Download200MB/BareCurl")->Iterations(5)->UseRealTime();
BENCHMARK(BM_Download200MB<BareFlushed>)
    ->Name("Download200MB/BareCurlFlushed")
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_Download200MB<Anonymous>)
    ->Name("Download200MB/FileTransfer")
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_Download200MB<Kept>)
    ->Name("Download200MB/FileTransferKeptPartial")
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_PeakMemory200MB<Bare>)->Name("PeakMemory200MB/BareCurl")->Iterations(3);
BENCHMARK(BM_PeakMemory200MB<Anonymous>)->Name("PeakMemory200MB/FileTransfer")->Iterations(3);
BENCHMARK(BM_PeakMemory200MB<Kept>)->Name("PeakMemory200MB/FileTransferKeptPartial")->Iterations(3);
