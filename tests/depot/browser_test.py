#!/usr/bin/python3
"""The depot's web page in Chromium headless, as a person uses it: signs in,
searches a serial, opens the drive's page, downloads its PDF certificate,
reads its text back with pdftotext and its QR code with zbarimg. The depot listens on 127.0.0.1 on a port
it picks itself; nothing else is reached.

usage: browser_test.py QUELLOR_DEPOT DEPOT_WRITE_RUN
Exit 0 when it passes, 1 when it fails, 77 when Chromium, Selenium,
poppler-utils or zbar-tools is missing (scripts/deps installs them)."""
import hashlib
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
except ImportError:
    print("SKIP: python3-selenium is not installed")
    sys.exit(77)

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")


def upload(url, certificate, report):
    """POSTs the two parts as multipart form data; the HTTP status."""
    boundary = "----browsertest" + secrets.token_hex(8)
    body = b""
    for name, filename, data in (("certificate", "1.json", certificate), ("report", "1.LOG", report)):
        body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"; "
                 f"filename=\"{filename}\"\r\n\r\n").encode() + data + b"\r\n"
    body += f"--{boundary}--\r\n".encode()
    request = urllib.request.Request(url + "/api/v1/upload", data=body, method="POST",
                                     headers={"Content-Type": "multipart/form-data; boundary=" + boundary})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return answer.status


def wait_for(what, check, seconds=30):
    """What check() gives once it is true. A page not there yet, or replaced
    while it is read (the drives' page loads itself again every 10 s), is
    looked at again."""
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        try:
            found = check()
        except (NoSuchElementException, StaleElementReferenceException):
            found = None
        if found:
            return found
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def click(browser, what, by, value):
    """Clicks the element once the page shows it."""
    wait_for(what, lambda: browser.find_element(by, value)).click()


def type_into(browser, field, text):
    wait_for("the field " + field, lambda: browser.find_element(By.NAME, field)).send_keys(text)


def table_text(browser, what, shown):
    """The text of the page's table once it shows every text of `shown`."""
    last = [""]

    def holds():
        last[0] = browser.find_element(By.TAG_NAME, "table").text
        return all(t in last[0] for t in shown)
    try:
        wait_for(what, holds)
    except AssertionError:
        missing = [t for t in shown if t not in last[0]]
        raise AssertionError(f"{what}: {missing} not in the table:\n{last[0]}") from None
    return last[0]


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    if not all((CHROMIUM, DRIVER, shutil.which("pdftotext"), shutil.which("pdftoppm"), shutil.which("zbarimg"))):
        print("SKIP: chromium, chromedriver, pdftotext, pdftoppm or zbarimg is not installed")
        return 77
    depot_program, write_run = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="depot-browser.")
    server = None
    browser = None
    try:
        pc, data, downloads = (os.path.join(work, d) for d in ("pc", "data", "downloads"))
        for d in (pc, data, downloads):
            os.mkdir(d)
        key_line = subprocess.run([write_run, pc], check=True, capture_output=True, text=True).stdout
        with open(os.path.join(work, "pc.pub"), "w") as f:
            f.write(key_line)
        subprocess.run([depot_program, "keys", "add", os.path.join(work, "pc.pub"), "--data", data],
                       check=True, capture_output=True)
        password = secrets.token_hex(10)
        subprocess.run([depot_program, "users", "add", "auditor", "--data", data], input=password + "\n",
                       check=True, capture_output=True, text=True)
        out = open(os.path.join(work, "depot.out"), "w+")
        server = subprocess.Popen([depot_program, "serve", "--data", data, "--listen", "127.0.0.1:0"],
                                  stdout=out, stderr=subprocess.STDOUT)

        def listening():
            out.seek(0)
            m = re.search(r"listening on (http://127\.0\.0\.1:\d+)/", out.read())
            return m.group(1) if m else None
        url = wait_for("the depot to listen", listening)
        with open(os.path.join(pc, "LOGS", "1.json"), "rb") as c, open(os.path.join(pc, "LOGS", "1.LOG"), "rb") as r:
            certificate = c.read()
            status = upload(url, certificate, r.read())
            assert status == 201, f"the upload was answered {status}"

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + os.path.join(work, "profile")):
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium will not start as root otherwise
        options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                                  "download.prompt_for_download": False})
        browser = webdriver.Chrome(service=Service(DRIVER), options=options)
        browser.set_page_load_timeout(30)

        # Every page asks for a session first.
        browser.get(url + "/search?serial=SER-ONE")
        wait_for("the sign-in page", lambda: browser.current_url == url + "/signin")
        type_into(browser, "name", "auditor")
        type_into(browser, "password", "not the password")
        click(browser, "the sign-in button", By.CSS_SELECTOR, "button[type=submit]")
        wait_for("the refused sign-in", lambda: "is not right" in browser.page_source)
        browser.get(url + "/signin")
        type_into(browser, "name", "auditor")
        type_into(browser, "password", password)
        click(browser, "the sign-in button", By.CSS_SELECTOR, "button[type=submit]")
        wait_for("the drives' page", lambda: "Drives as they arrive" in browser.title)
        # The media description holds markup: shown as text, never as markup.
        table_text(browser, "the drives' page", ['Batch <7> & "old" PCs'])
        assert browser.find_elements(By.TAG_NAME, "b") == [], "the media description was taken as markup"

        click(browser, "the link to the search", By.LINK_TEXT, "Search")
        wait_for("the search page", lambda: browser.title.startswith("Search"))
        type_into(browser, "serial", "ser-two")
        click(browser, "the search button", By.CSS_SELECTOR, "form[action='/search'] button")
        wait_for("the search's answer", lambda: "1 drive(s)" in browser.page_source)
        click(browser, "the drive found", By.LINK_TEXT, "SER-TWO")
        wait_for("the drive's page", lambda: "Drive SER-TWO" in browser.title)
        table_text(browser, "the drive's page",
                   ["Model B", "Sectors NOT sanitized 0", "Depot's verdict SOUND", "Ended completed"])
        click(browser, "the link to the PDF", By.LINK_TEXT, "PDF certificate")
        pdf = wait_for("the PDF's download",
                       lambda: [os.path.join(downloads, f) for f in os.listdir(downloads) if f.endswith(".pdf")])[0]
        wait_for("the PDF's whole download", lambda: os.path.getsize(pdf) > 0 and
                 not any(f.endswith(".crdownload") for f in os.listdir(downloads)))
        text = subprocess.run(["pdftotext", "-layout", pdf, "-"], check=True, capture_output=True,
                              text=True).stdout
        for said in ("Certificate of sanitization", "SER-TWO", "Model B", "Ann Example", "SOUND"):
            assert said in text, said + " not in the PDF:\n" + text
        # Its QR code holds the digest of the certificate as the PC sent it.
        subprocess.run(["pdftoppm", "-png", "-r", "150", pdf, os.path.join(work, "page")], check=True)
        page_image = [f for f in os.listdir(work) if f.startswith("page") and f.endswith(".png")][0]
        qr = subprocess.run(["zbarimg", "-q", "--raw", os.path.join(work, page_image)], capture_output=True,
                            text=True).stdout.strip()
        assert qr == hashlib.sha256(certificate).hexdigest(), "the QR code holds " + repr(qr)
        print("1 passed, 0 failed")
        return 0
    except Exception as e:  # a failed check, or the browser's own error
        print("FAILED:", type(e).__name__, e)
        if browser:
            print("at", browser.current_url, "showing:\n" + browser.page_source[:2000])
        return 1
    finally:
        if browser:
            browser.quit()
        if server:
            server.send_signal(signal.SIGTERM)
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
