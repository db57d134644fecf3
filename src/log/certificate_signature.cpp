// The certificate's signature check, shared by the writer and the checker.
#include <sodium.h>

#include <vector>

#include "log/certificate.h"
#include "log/json.h"
#include "log/signkey.h"

namespace cert {

bool verifySigned(const Json& certificate, const std::string& signatureHex, const uint8_t (&publicKey)[kPublicKeyBytes]) {
    std::vector<uint8_t> signature;
    if (!fromHex(signatureHex, signature) || signature.size() != kSignatureBytes) return false;
    const std::string text = canonicalJson(certificate);
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                       publicKey) == 0;
}

}  // namespace cert
