#!/usr/bin/env python3
"""Checks of kevo's recognised text, read back with the standard library only.

  ocr_check.py boxes BBOX.html PAGE WIDTH HEIGHT REFERENCE.hocr
      the words pdftotext -bbox gives for PAGE (from 1) of a page of WIDTH x HEIGHT pixels lie
      where tesseract's own hOCR of the same page has them: nine in ten of the reference's words
      (of two letters or more) have a word of the same text whose box overlaps theirs.
  ocr_check.py sidecars DOC.alto.xml DOC.hocr PAGES
      the ALTO file is version 4 with its namespace, PAGES pages of text lines of strings with
      boxes, and has the same words with the same boxes, page by page, as the hOCR file.
"""
import re
import sys
import xml.etree.ElementTree as ET

ALTO = "{http://www.loc.gov/standards/alto/ns-v4#}"
XHTML = "{http://www.w3.org/1999/xhtml}"


def fail(message):
    sys.exit("FAIL: " + message)


def bbox(title):
    match = re.search(r"bbox (\d+) (\d+) (\d+) (\d+)", title)
    return tuple(int(v) for v in match.groups())


def hocr_pages(path):
    pages = []
    for page in ET.parse(path).getroot().iter(XHTML + "div"):
        if page.get("class") != "ocr_page":
            continue
        words = []
        for span in page.iter(XHTML + "span"):
            if span.get("class") == "ocrx_word":
                words.append(("".join(span.itertext()), bbox(span.get("title"))))
        pages.append(words)
    return pages


def overlap(a, b):
    return min(a[2], b[2]) > max(a[0], b[0]) and min(a[3], b[3]) > max(a[1], b[1])


def boxes(bbox_html, page_number, width, height, reference):
    root = ET.parse(bbox_html).getroot()
    page = list(root.iter(XHTML + "page"))[int(page_number) - 1]
    sx, sy = int(width) / float(page.get("width")), int(height) / float(page.get("height"))
    shown = [(w.text, (float(w.get("xMin")) * sx, float(w.get("yMin")) * sy,
                       float(w.get("xMax")) * sx, float(w.get("yMax")) * sy)) for w in page.iter(XHTML + "word")]
    # Words, not the dot leaders of a table of contents, which two readings of a page split apart
    # differently.
    expected = [w for p in hocr_pages(reference) for w in p if sum(c.isalpha() for c in w[0]) >= 2]
    if not expected:
        fail(reference + " has no words")
    found = sum(1 for text, box in expected if any(t == text and overlap(b, box) for t, b in shown))
    if found * 10 < len(expected) * 9:
        fail("only %d of %d words of %s are at their place on page %s" % (found, len(expected), reference, page_number))


def sidecars(alto_path, hocr_path, count):
    root = ET.parse(alto_path).getroot()
    if root.tag != ALTO + "alto":
        fail("%s is not ALTO v4: its root is %s" % (alto_path, root.tag))
    if "alto-4" not in root.get("{http://www.w3.org/2001/XMLSchema-instance}schemaLocation", ""):
        fail(alto_path + " names no ALTO 4 schema")
    if root.findtext(ALTO + "Description/" + ALTO + "MeasurementUnit") != "pixel":
        fail(alto_path + " measures in no pixels")
    alto = []
    for page in root.iter(ALTO + "Page"):
        words = []
        for line in page.iter(ALTO + "TextLine"):
            for string in line.findall(ALTO + "String"):
                x, y, w, h = (int(string.get(k)) for k in ("HPOS", "VPOS", "WIDTH", "HEIGHT"))
                words.append((string.get("CONTENT"), (x, y, x + w, y + h)))
        alto.append(words)
    hocr = hocr_pages(hocr_path)
    if len(alto) != int(count) or len(hocr) != int(count):
        fail("%d ALTO and %d hOCR pages, not %s" % (len(alto), len(hocr), count))
    for number, (a, h) in enumerate(zip(alto, hocr), 1):
        if not a:
            fail("page %d of %s has no words" % (number, alto_path))
        if a != h:
            fail("page %d: ALTO and hOCR differ (%d and %d words)" % (number, len(a), len(h)))


if __name__ == "__main__":
    {"boxes": boxes, "sidecars": sidecars}[sys.argv[1]](*sys.argv[2:])
