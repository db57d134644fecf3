// A drive's certificate as a PDF a customer can be handed: what the depot
// holds of the drive and its run, and a QR code of the certificate's digest
// (with which the certificate itself is found and checked again).
#include <hpdf.h>
#include <qrencode.h>

#include <string>
#include <vector>

#include "depot/web.h"

namespace depot {

namespace {

// Does nothing, so that a failing libharu call simply returns to drivePdf, which looks at the
// status when it saves.
void ignoreError(HPDF_STATUS, HPDF_STATUS, void*) {}

// UTF-8 as the standard fonts' WinAnsi text: Latin-1 kept, anything else
// and control characters as '?'.
std::string winAnsi(const std::string& s) {
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            // A zero byte becomes '?' as well, so the c_str() handed to libharu is not cut short.
            o += c < 0x20 || c == 0x7f ? '?' : char(c);
        } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
            // For example é, C3 A9: (03h << 6) | 29h = E9h, its Latin-1 code, which is kept.
            const unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            // Codes 80h to 9Fh are controls in Latin-1 but mostly printable characters in WinAnsi,
            // so they must not pass through.
            o += code >= 0xA0 && code <= 0xFF ? char(code) : '?';
            ++i;
        } else {
            // A longer sequence gives a single '?', its continuation bytes being skipped: the euro
            // sign, E2 82 AC, becomes one mark.
            o += '?';
            while (i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) ++i;
        }
    }
    return o;
}

}  // namespace

// Lays out one A4 page from top to bottom, with y as the cursor that each piece of text moves
// down. Returns the PDF's bytes, or an empty string when the document cannot be created or saved.
std::string drivePdf(const HeldDrive& d) {
    HPDF_Doc pdf = HPDF_New(ignoreError, nullptr);
    if (!pdf) return "";
    std::string out;
    HPDF_Page page = HPDF_AddPage(pdf);
    HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
    HPDF_Font regular = HPDF_GetFont(pdf, "Helvetica", "WinAnsiEncoding");
    HPDF_Font bold = HPDF_GetFont(pdf, "Helvetica-Bold", "WinAnsiEncoding");
    const float left = 56, height = HPDF_Page_GetHeight(page);
    // PDF measures y from the bottom edge, so the page starts high and y is lowered.
    float y = height - 72;
    auto text = [&](HPDF_Font font, float size, const std::string& s) {
        HPDF_Page_BeginText(page);
        HPDF_Page_SetFontAndSize(page, font, size);
        HPDF_Page_TextOut(page, left, y, winAnsi(s).c_str());
        HPDF_Page_EndText(page);
        y -= size * 1.6f;
    };
    auto row = [&](const std::string& name, const std::string& value) {
        HPDF_Page_BeginText(page);
        HPDF_Page_SetFontAndSize(page, bold, 10);
        HPDF_Page_TextOut(page, left, y, winAnsi(name).c_str());
        HPDF_Page_SetFontAndSize(page, regular, 10);
        // The cut counts bytes of UTF-8, before conversion; a two-byte character split by it ends
        // as '?'.
        HPDF_Page_TextOut(page, left + 150, y, winAnsi(value.substr(0, 80)).c_str());
        HPDF_Page_EndText(page);
        y -= 16;
    };
    const auto orDash = [](const std::optional<std::string>& s) { return s && !s->empty() ? *s : std::string("-"); };
    text(bold, 18, "Certificate of sanitization");
    text(regular, 10, "Drive " + orDash(d.drive.serial) + ", as the depot holds it");
    y -= 8;
    row("Serial number", orDash(d.drive.serial));
    row("Model", orDash(d.drive.model));
    row("WWN", orDash(d.drive.wwn));
    row("Drive", d.drive.name);
    row("Identity", d.drive.identity);
    row("Sectors", std::to_string(d.drive.sectors));
    row("Method", orDash(d.drive.method));
    row("Level", orDash(d.drive.level));
    row("Ended", d.drive.ended);
    // A count of 0 is printed as 0; only a missing count is "not known".
    row("Sectors NOT sanitized", d.drive.notSanitized ? std::to_string(*d.drive.notSanitized) : "not known");
    row("Operator", orDash(d.operatorName));
    row("Media", orDash(d.media));
    row("Run started", d.start);
    row("Run ended", orDash(d.end));
    row("Run", d.state);
    row("Depot's verdict", d.verdict);
    row("Key fingerprint", d.fingerprint);
    // The digest is split over two rows to fit the column. It must hold at least 32 characters,
    // since substr(32) throws on a shorter string.
    row("Certificate SHA-256", d.certificateDigest.substr(0, 32));
    row("", d.certificateDigest.substr(32));
    y -= 8;

    // The QR code of the certificate's digest, a module 3 points wide.
    if (QRcode* qr = QRcode_encodeString(d.certificateDigest.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)) {
        // Four modules are left blank around the code, the quiet zone that readers need. Row 0
        // therefore fills top - 15 to top - 12.
        const float module = 3, top = y;
        HPDF_Page_SetRGBFill(page, 0, 0, 0);
        // Rows run downward while y grows upward, hence r + 1 for a module's lower edge. Only bit
        // 0 of a module's byte tells black from white; the others describe its role.
        for (int r = 0; r < qr->width; ++r)
            for (int c = 0; c < qr->width; ++c)
                if (qr->data[r * qr->width + c] & 1)
                    HPDF_Page_Rectangle(page, left + 4 * module + float(c) * module,
                                        top - 4 * module - float(r + 1) * module, module, module);
        // The rectangles above only build up a path; this one fill paints them together.
        HPDF_Page_Fill(page);
        // Moves past the code and both margins: 37 modules would take (37 + 8) * 3 = 135 points.
        y = top - float(qr->width + 8) * module;
        QRcode_free(qr);
    }
    text(regular, 8, "The QR code holds the SHA-256 of the run's signed certificate; quellor-check checks it again.");

    if (HPDF_SaveToStream(pdf) == HPDF_OK) {
        HPDF_ResetStream(pdf);
        for (;;) {
            HPDF_BYTE block[8192];
            HPDF_UINT32 n = sizeof block;
            // n goes in as the block's capacity and comes back as the bytes read. The last, short
            // block arrives with a status other than HPDF_OK, so it is appended before the status
            // is tested.
            const HPDF_STATUS st = HPDF_ReadFromStream(pdf, block, &n);
            out.append(reinterpret_cast<const char*>(block), n);
            if (st != HPDF_OK) break;
        }
    }
    // Frees the page and fonts too, which belong to the document.
    HPDF_Free(pdf);
    return out;
}

}  // namespace depot
