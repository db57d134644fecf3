# A verifier written from docs/certificate.md alone (Python, with
# python3-cryptography for the signature) against every vector beside it.
add_test(NAME CertificateDocument.AVerifierWrittenFromItAgreesWithEveryVector
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/check/doc_verifier.py
                 --vectors ${CMAKE_SOURCE_DIR}/docs/certificate-vectors)
set_tests_properties(CertificateDocument.AVerifierWrittenFromItAgreesWithEveryVector
                     PROPERTIES SKIP_RETURN_CODE 77)
