/*
 * Checks how a request path is matched to a stored page, and that what is served equals the source
 * file byte for byte. Both tests share one page set, defined outside this file, and compare it
 * with the folder named by TEKURA_TEST_PAGES_DIR.
 */
#include "app/page_set.hpp"

#include <gtest/gtest.h>

#include "common/files.hpp"

namespace tekura {
// Declared outside the unnamed namespace; inside it, the name would have internal linkage and not
// reach the shared definition.
const PageSet& test_page_set();

namespace {

TEST(PageSet, LookupRulesFallBackToTheDocumentShell) {
  const auto& pages = test_page_set();
  struct Case {
    const char* request;
    const char* served;
    const char* type;
  };
  // A missing script such as /assets/nada.js gets the shell with its HTML type, so the type
  // follows the file served, not the path requested.
  for (const auto& [request, served, type] : {
           Case{"/", "/index.html", "text/html; charset=utf-8"},
           Case{"/index.html", "/index.html", "text/html; charset=utf-8"},
           Case{"/ayuda", "/ayuda.html", "text/html; charset=utf-8"},
           Case{"/docs", "/docs/index.html", "text/html; charset=utf-8"},
           Case{"/impresoras", "/index.html", "text/html; charset=utf-8"},
           Case{"/assets/nada.js", "/index.html", "text/html; charset=utf-8"},
           Case{"/assets/logo.png", "/assets/logo.png", "image/png"},
       }) {
    auto page = pages.serve(request);
    ASSERT_TRUE(page) << request;
    EXPECT_EQ(page->path, served) << request;
    EXPECT_EQ(page->content_type, type) << request;
  }
}

TEST(PageSet, ServesEachFileIdenticalToTheOriginal) {
  const auto& pages = test_page_set();
  for (const char* file : {"/assets/logo.png", "/index.html"}) {
    auto original = read_whole_file(std::string(TEKURA_TEST_PAGES_DIR) + file);
    ASSERT_TRUE(original);
    auto page = pages.serve(file);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, *original) << file;
  }
#ifndef _WIN32
  // Stored compressed: the table is smaller than what it serves for text. (The Windows build has no
  // brotli decoder and stores the pages as they are.)
  for (const auto& entry : pages.entries()) {
    // Only the text page is held to being smaller; an already compressed PNG may not shrink.
    if (entry.path == "/index.html") {
      EXPECT_LT(entry.size, entry.original_size);
    }
  }
#endif
  EXPECT_EQ(content_type_for("/assets/index-x.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-x.css"), "text/css; charset=utf-8");
}

}  // namespace
}  // namespace tekura
