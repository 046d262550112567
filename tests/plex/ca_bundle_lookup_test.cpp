// A store whose only CAs are a bundle read when first needed trusts exactly what the bundle holds.
#include "plex/ca_bundle_lookup.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>

#include "support/fake_https.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The stand-in's own certificate, as a client receives it (libcurl's certificate info, unverified).
X509* ServerCertificate(test::FakeHttps& server) {
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, server.Url("/none").c_str());
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(handle, CURLOPT_CERTINFO, 1L);
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  X509* certificate = nullptr;
  if (curl_easy_perform(handle) == CURLE_OK) {
    curl_certinfo* info = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CERTINFO, &info);
    for (curl_slist* field = info != nullptr && info->num_of_certs > 0 ? info->certinfo[0] : nullptr;
         field != nullptr && certificate == nullptr; field = field->next) {
      std::string text = field->data;
      if (text.rfind("Cert:", 0) != 0) continue;
      BIO* pem = BIO_new_mem_buf(text.data() + 5, static_cast<int>(text.size() - 5));
      certificate = PEM_read_bio_X509(pem, nullptr, nullptr, nullptr);
      BIO_free(pem);
    }
  }
  curl_easy_cleanup(handle);
  return certificate;
}

// Verifies `certificate` against a store holding nothing but the bundle `text`; the verification error.
int VerifyAgainstBundle(X509* certificate, const std::string& text, test::TempDir& folder) {
  const std::string path = folder.File("bundle.pem").string();
  std::ofstream(path) << text;
  X509_STORE* store = X509_STORE_new();
  EXPECT_NE(AddCaBundleLookup(store, path), nullptr);
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  X509_STORE_CTX_init(context, store, certificate, nullptr);
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(context), time(nullptr));
  const int verified = X509_verify_cert(context);
  const int error = X509_STORE_CTX_get_error(context);
  X509_STORE_CTX_free(context);
  X509_STORE_free(store);
  return verified == 1 ? X509_V_OK : error;
}

TEST(CaBundleLookupTest, TrustsWhatTheBundleHoldsAndNothingElse) {
  test::FakeHttps server;
  test::TempDir folder;
  X509* certificate = ServerCertificate(server);
  ASSERT_NE(certificate, nullptr);
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(curl->cainfo, nullptr);
  const std::string system = FileText(curl->cainfo);
  const std::string own = FileText(test::FakeHttps::CaFile());
  ASSERT_FALSE(own.empty());
  struct Case {
    const char* name;
    std::string bundle;
    int error;
  };
  const Case cases[] = {
      {"the issuer last in a long bundle", system + own, X509_V_OK},
      {"the issuer alone", own, X509_V_OK},
      {"the issuer missing", system, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"an empty bundle", "", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
  };
  for (const Case& c : cases) EXPECT_EQ(VerifyAgainstBundle(certificate, c.bundle, folder), c.error) << c.name;
  X509_free(certificate);
}

TEST(CaBundleLookupTest, ABundleThatCannotBeOpenedIsRefused) {
  X509_STORE* store = X509_STORE_new();
  EXPECT_EQ(AddCaBundleLookup(store, "/nonexistent/bundle.pem"), nullptr);
  X509_STORE_free(store);
}

}  // namespace
}  // namespace qv
