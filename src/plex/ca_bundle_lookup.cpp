#include "plex/ca_bundle_lookup.h"

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <mutex>

namespace qv {
namespace {

struct Bundle {
  std::string path;
  std::once_flag read_once;
  bool read = false;
};

Bundle* BundleOf(X509_LOOKUP* lookup) { return static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup)); }

bool Read(X509_LOOKUP* lookup, Bundle& bundle) {
  std::call_once(bundle.read_once, [&] {
    bundle.read = X509_load_cert_crl_file(lookup, bundle.path.c_str(), X509_FILETYPE_PEM) > 0;
  });
  return bundle.read;
}

int FindBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* found) {
  Bundle* bundle = BundleOf(lookup);
  if (bundle == nullptr || type != X509_LU_X509 || !Read(lookup, *bundle)) return 0;
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  int ok = 0;
  X509_STORE_lock(store);
  X509_OBJECT* held = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type, name);
  if (held != nullptr) {
    // The store's caller takes a reference of its own to what a lookup hands it (the built-in lookups hand
    // over the store's pointer bare), so the one set1 took is given back: kept, it leaked a CA per lookup.
    X509* certificate = X509_OBJECT_get0_X509(held);
    ok = X509_OBJECT_set1_X509(found, certificate);
    if (ok) X509_free(certificate);
  }
  X509_STORE_unlock(store);
  return ok;
}

void FreeBundle(X509_LOOKUP* lookup) { delete BundleOf(lookup); }

// One method for every store; it lives as long as the process.
X509_LOOKUP_METHOD* BundleMethod() {
  static X509_LOOKUP_METHOD* method = [] {
    X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("system CA bundle, read when needed");
    if (made != nullptr) {
      X509_LOOKUP_meth_set_get_by_subject(made, &FindBySubject);
      X509_LOOKUP_meth_set_free(made, &FreeBundle);
    }
    return made;
  }();
  return method;
}

}  // namespace

X509_LOOKUP* AddCaBundleLookup(X509_STORE* store, const std::string& path) {
  // Unreadable now fails now, as reading it up front would have.
  BIO* file = BIO_new_file(path.c_str(), "r");
  if (file == nullptr) return nullptr;
  BIO_free(file);
  X509_LOOKUP_METHOD* method = BundleMethod();
  X509_LOOKUP* lookup = method == nullptr ? nullptr : X509_STORE_add_lookup(store, method);
  if (lookup == nullptr) return nullptr;
  X509_LOOKUP_set_method_data(lookup, new Bundle{path});
  return lookup;
}

bool ReadCaBundleNow(X509_LOOKUP* lookup) {
  Bundle* bundle = BundleOf(lookup);
  return bundle != nullptr && Read(lookup, *bundle);
}

}  // namespace qv
