// A Document (document.h) typeset as the pages of a PDF, with Pango on cairo: the letterhead
// and title block, the party's block and the free lines, the table with its headings on every
// page, the totals box and the closing lines; on every page the signature and "Page n of m",
// "continued on page n" where the table breaks, and the letterhead small on later pages.
//
// Texts are drawn in DejaVu Sans, figures in DejaVu Sans Mono, right-aligned so that the
// points of a column stand under one another (a figure without a trailing sign keeps its
// place free).  Every text goes to Pango as plain text, never as markup, so it is drawn as the
// characters it holds; it stays selectable and searchable in the PDF.
#pragma once

#include <functional>
#include <string>

#include "platform/printer/document.h"
#include "platform/printer/pdf.h"

namespace tv::printer {

class TypesetPages {
  public:
    // The pages' paper, and the document's title and creator as the job says.
    TypesetPages(Paper paper, const JobInfo& job = {});
    ~TypesetPages();
    TypesetPages(const TypesetPages&) = delete;
    TypesetPages& operator=(const TypesetPages&) = delete;

    // Draws the whole document and completes the PDF; `pageDone` is called after each page,
    // when the output holds it (the owner may take it away then).  A logo that cannot be used
    // is left out with a warning (setTypesetWarner).
    void draw(const Document& doc, const std::function<void()>& pageDone = {});

    const std::string& output() const { return out_; }
    void consume(std::size_t n) { out_.erase(0, n); }
    int pages() const { return pages_; }

  private:
    struct Impl;
    friend struct Impl;
    Paper paper_;
    JobInfo job_;
    std::string out_;
    int pages_ = 0;
};

// Why a logo's bytes cannot be used: not a PNG image, larger than the letterhead takes
// (kMaxLogoBytes, kMaxLogoSide pixels a side), or broken; empty when they can.  Reads only the
// image's header; a PNG that is broken further on is found when it is decoded.
std::string logoRefusal(const std::string& png);
inline constexpr std::size_t kMaxLogoBytes = 4u << 20;
inline constexpr unsigned kMaxLogoSide = 4096;

// Where the warning about a logo left out goes: the logo's file name and why ("it is not a PNG
// image").  By default one line on standard error, "tallivora: the logo LOGO-1.png is left
// out: it is not a PNG image"; null restores the default.
using TypesetWarner = void (*)(const std::string& logo, const std::string& why);
void setTypesetWarner(TypesetWarner w);

}  // namespace tv::printer
