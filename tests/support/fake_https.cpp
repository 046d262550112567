/*
 * Runs an in-process TLS server whose requests all pass through Dispatch, which records each one
 * under mutex_ and then runs the handler registered for its method and path with the lock
 * released. Handlers answer through Send, or block on a Gate until the test lets them go. All
 * servers share one lazily built CA and server certificate. Shutdown depends on its order: gates
 * open first, then the server stops, then lingering connections are shut down, and only then is
 * the listener thread joined.
 */
#include "support/fake_https.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace qv::test {
namespace {

[[noreturn]] void Fatal(const char* what) {
  std::fprintf(stderr, "FakeHttps: %s\n", what);
  std::abort();
}

// The CA and server certificate shared by every FakeHttps of the process. Made once, in memory; only
// the CA certificate is written out, for the client side.
struct Identity {
  EVP_PKEY* ca_key = nullptr;
  X509* ca_cert = nullptr;
  EVP_PKEY* server_key = nullptr;
  X509* server_cert = nullptr;
  TempDir folder;
  std::string ca_file;
};

// The extension value is OpenSSL's textual configuration syntax. The context supplies both
// certificates, since values such as "hash" and "keyid:always" are worked out from them.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr || X509_add_ext(cert, extension, -1) != 1) Fatal("adding a certificate extension");
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

// With a null issuer this makes a self-signed CA, otherwise a server certificate signed with
// `issuer_key`; pass both issuer arguments or neither. The public key must be set before the
// extensions, because the subject key identifier is a hash of it.
X509* MakeCertificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509* cert = X509_new();
  if (cert == nullptr) Fatal("X509_new");
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  // Valid for 7 * 24 * 3600 = 604800 seconds from now, so a process that ran longer than a week
  // would present an expired certificate.
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  X509* signer = issuer != nullptr ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  if (issuer == nullptr) {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert, signer, NID_subject_alt_name,
                 "IP:127.0.0.1,DNS:localhost,DNS:*.test.localhost,DNS:*.colo.localhost,"
                 "DNS:*.test.colo.localhost");
    // Refers to the CA's subject key identifier. "always" makes a missing one an error, so the CA
    // branch has to keep its "hash" extension.
    AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers everything set above.
  if (X509_sign(cert, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) Fatal("signing a certificate");
  return cert;
}

// The static initialiser runs once even when several threads arrive together. The object is never
// deleted, so its raw OpenSSL handles stay usable until the process ends.
Identity& SharedIdentity() {
  static Identity* identity = [] {
    auto* made = new Identity;
    made->ca_key = EVP_EC_gen("P-256");
    made->server_key = EVP_EC_gen("P-256");
    if (made->ca_key == nullptr || made->server_key == nullptr) Fatal("generating keys");
    made->ca_cert = MakeCertificate(made->ca_key, "Quelvorin Test CA", nullptr, nullptr, 1);
    made->server_cert = MakeCertificate(made->server_key, "127.0.0.1", made->ca_cert, made->ca_key, 2);
    made->ca_file = made->folder.File("ca.pem").string();
    FILE* file = std::fopen(made->ca_file.c_str(), "w");
    if (file == nullptr || PEM_write_X509(file, made->ca_cert) != 1) Fatal("writing the CA file");
    // Closing flushes the PEM text, so the file is complete before anyone can learn its path.
    std::fclose(file);
    return made;
  }();
  return *identity;
}

}  // namespace

std::string GzipCompress(std::string_view data) {
  z_stream stream{};
  // 15 is the largest window size; adding 16 makes zlib write a gzip wrapper instead of its own.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) Fatal("deflateInit2");
  // deflateBound gives the worst-case size, which lets the single Z_FINISH call below reach the
  // end of the stream.
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) Fatal("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// An absent header and an empty one look the same here; HasHeader tells them apart.
std::string SeenRequest::Header(const std::string& name) const {
  auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

// The arrival counts even when the gate is already open. Handlers and the waiting test share one
// condition variable, so notify_all is needed to be sure of reaching the test.
void Gate::Wait() {
  std::unique_lock lock(mutex_);
  ++arrivals_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return released_; });
}

// Arrivals are never subtracted, so `count` is a running total: after waiting for 1, waiting for
// the next handler means asking for 2.
bool Gate::WaitForArrivals(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return arrivals_ >= count; });
}

void Gate::Release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

int Gate::arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

// Counts each accepted connection: the server hands every accepted socket to its task queue once.
class FakeHttps::CountingQueue : public httplib::TaskQueue {
 public:
  // A keep-alive connection occupies a worker while it lasts, as does a handler blocked on a gate,
  // so at most 32 connections are served at once.
  explicit CountingQueue(std::atomic<int>& accepted) : pool_(32), accepted_(accepted) {}
  void enqueue(std::function<void()> task) override {
    // Counted before queueing, so a connection still waiting for a free worker is included.
    ++accepted_;
    pool_.enqueue(std::move(task));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<int>& accepted_;
};

FakeHttps::FakeHttps() {
  Identity& identity = SharedIdentity();
  server_ = std::make_unique<httplib::SSLServer>(identity.server_cert, identity.server_key);
  if (!server_->is_valid()) Fatal("the TLS server could not be set up");
  // The server owns the queue it gets here. The queue refers to accepted_, which is why the
  // listener must be joined before the members go away.
  server_->new_task_queue = [this] { return new CountingQueue(accepted_); };
  server_->set_tcp_nodelay(true);  // headers and body go out in separate writes: no Nagle delay between them
  // The server closes a connection once it reaches this count; a low limit would force reconnects
  // and disturb AcceptedConnections().
  server_->set_keep_alive_max_count(1000000);
  server_->set_keep_alive_timeout(30);
  auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
    Dispatch(request, response);
  };
  // Catch-all routes leave the real lookup to Dispatch, so On() can add or replace handlers while
  // the server runs.
  server_->Get(".*", dispatch);
  server_->Post(".*", dispatch);
  server_->Put(".*", dispatch);
  server_->Patch(".*", dispatch);
  server_->Delete(".*", dispatch);
  server_->Options(".*", dispatch);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) Fatal("no free port on 127.0.0.1");
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // A listener that never starts must fail the test run, not hang it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The destructor relies on this wait too: stop() acts only on a running server, and the join
  // would otherwise not return.
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > give_up) Fatal("the listener did not start within 30 seconds");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeHttps::~FakeHttps() {
  {
    // The lock must end with this block, since handlers still finishing and CloseOpenConnections
    // both take mutex_.
    std::lock_guard lock(mutex_);
    for (auto& gate : gates_) gate->Release();
  }
  server_->stop();
  // Idle keep-alive connections would hold the workers until their time-out; end them now.
  CloseOpenConnections();
  listener_.join();
}

void FakeHttps::CloseOpenConnections() {
  std::lock_guard lock(mutex_);
  for (auto [socket, peer_port] : connections_) {
    // The socket number may have been closed and reused meanwhile: touch it only if it is still a
    // connection to this server from the same peer port.
    sockaddr_in local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    // Ports arrive in network byte order. If a connection was recorded with peer port 50002 and
    // its descriptor now belongs to a client on 50003, it is skipped.
    if (local.sin_family != AF_INET || ntohs(local.sin_port) != port_ || ntohs(peer.sin_port) != peer_port) continue;
    ::shutdown(socket, SHUT_RDWR);
  }
}

void FakeHttps::On(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  // Dispatch holds its own shared pointer during a call, so replacing a handler does not destroy
  // one that is running.
  handlers_[{method, path}] = std::make_shared<Handler>(std::move(handler));
}

void FakeHttps::OnReplies(const std::string& method, const std::string& path, std::vector<Reply> replies) {
  // An empty list would make `replies.size() - 1` below wrap around.
  if (replies.empty()) Fatal("OnReplies needs at least one reply");
  // std::function needs a copyable callable and a mutex is not one; through the shared pointer all
  // copies also advance the same counter.
  auto state = std::make_shared<std::pair<std::mutex, size_t>>();
  On(method, path, [state, replies = std::move(replies)](const httplib::Request&, httplib::Response& response) {
    size_t index;
    {
      std::lock_guard lock(state->first);
      // With two replies, successive requests get indexes 0, 1, 1 and so on.
      index = std::min(state->second++, replies.size() - 1);
    }
    Send(response, replies[index]);
  });
}

Gate& FakeHttps::NewGate() {
  std::lock_guard lock(mutex_);
  // Held by pointer so that references handed out earlier survive the vector's growth.
  gates_.push_back(std::make_unique<Gate>());
  return *gates_.back();
}

std::string FakeHttps::Host() const { return HostNamed("127.0.0.1"); }

std::string FakeHttps::HostNamed(std::string_view name) const {
  return std::string(name) + ":" + std::to_string(port_);
}

std::string FakeHttps::Url(std::string_view target) const { return "https://" + Host() + std::string(target); }

const std::string& FakeHttps::CaFile() { return SharedIdentity().ca_file; }

int FakeHttps::AcceptedConnections() const { return accepted_.load(); }

// Returns a copy, so the caller can walk it while more requests arrive.
std::vector<SeenRequest> FakeHttps::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t FakeHttps::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void FakeHttps::Send(httplib::Response& response, const Reply& reply) {
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  // The provider below runs after the handler has returned, when `reply` may be gone, so it shares
  // ownership of the bytes. Gzip turns even an empty body into a non-empty stream, so only plain
  // empty bodies take the early return.
  auto body = std::make_shared<std::string>(reply.gzip ? GzipCompress(reply.body) : reply.body);
  if (reply.gzip) response.set_header("Content-Encoding", "gzip");
  if (body->empty()) {  // a provider of length 0 would be taken for one of unknown length
    response.set_content("", reply.content_type);
    return;
  }
  // A content provider of known length is sent as it is: the server's own compression leaves it alone.
  response.set_content_provider(body->size(), reply.content_type,
                                [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                  return sink.write(body->data() + offset, length);
                                });
}

void FakeHttps::DropConnection(const httplib::Request& request) {
  // Shuts the socket down without closing it, because the descriptor still belongs to the server.
  if (request.ssl != nullptr) ::shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
}

void FakeHttps::Dispatch(const httplib::Request& request, httplib::Response& response) {
  std::shared_ptr<Handler> handler;
  {
    std::lock_guard lock(mutex_);
    SeenRequest seen{request.method, request.path, request.target, request.body, request.headers};
    // Recorded before the handler runs, so a request held at a gate already shows up in
    // Requests().
    requests_.push_back(std::move(seen));
    if (request.ssl != nullptr) {
      int socket = SSL_get_fd(request.ssl);
      std::pair<int, int> connection{socket, request.remote_port};
      bool known = false;
      // A keep-alive connection brings many requests but is listed once.
      for (const auto& existing : connections_) known = known || existing == connection;
      if (!known && socket >= 0) connections_.push_back(connection);
    }
    auto found = handlers_.find({request.method, request.path});
    // Only the pointer is taken under the lock. Running the handler there would deadlock as soon
    // as it called On() or Requests(), and a blocked one would stall all other requests.
    if (found != handlers_.end()) handler = found->second;
  }
  if (handler == nullptr) {
    Send(response, Reply{404, "{\"error\":\"no handler for " + request.method + " " + request.path + "\"}"});
    return;
  }
  (*handler)(request, response);
}

}  // namespace qv::test
