// The peer of the sending benchmarks: one libcurl easy handle, set up once as a hand-written client would
// (the server's CA, the two headers, gzip, no signals) and performed once per request.
#pragma once

#include <curl/curl.h>

#include <string>

namespace qv::bench {

class BareCurlPoster {
 public:
  BareCurlPoster(const std::string& url, const std::string& ca_file) : handle_(curl_easy_init()) {
    headers_ = curl_slist_append(headers_, "Authorization: Basic cGxleHVzZXI6czNjcmV0");
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &answer_);
  }
  ~BareCurlPoster() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(handle_);
  }
  BareCurlPoster(const BareCurlPoster&) = delete;
  BareCurlPoster& operator=(const BareCurlPoster&) = delete;

  // Posts `body` (which must outlive the call); true for a 200 answer, whose body answer() then holds.
  bool Post(const char* body) {
    answer_.clear();
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body);
    long status = 0;
    if (curl_easy_perform(handle_) != CURLE_OK) return false;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    return status == 200;
  }
  const std::string& answer() const { return answer_; }

 private:
  static size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  }

  CURL* handle_;
  curl_slist* headers_ = nullptr;
  std::string answer_;
};

}  // namespace qv::bench
