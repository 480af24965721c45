// The block HTML sanitiser: its fixed rules case by case, and hostile markup checked with a
// real HTML parser (gumbo) for anything that could still run.
#include <gtest/gtest.h>

#include <gumbo.h>

#include <string>
#include <vector>

#include "infrastructure/text/unicode.hpp"
#include "pdf/preview/html_sanitizer.hpp"

namespace tessarine::pdf::preview {
namespace {

// Runs a single cleaning pass. A failed cleaning is recorded without ending the test, and the
// returned "<failed>" then also breaks the caller's comparison, so callers can use the result as a
// plain string.
std::string clean(std::string_view html) {
  auto cleaned = sanitize_preview_html(html);
  EXPECT_TRUE(cleaned) << html << ": " << cleaned.error().display();
  return cleaned.value_or("<failed>");
}

// Pins the exact output of a single pass, so leftovers such as the double space in `<a title=x
// href=z>` cases or the trailing ` />` matter to the byte. Cleaning that has to be repeated is
// covered by the tests that call `sanitize_preview_html_until_stable`.
TEST(HtmlSanitizerTest, OnePassRemovesTheListedElementsAttributesAndUrls) {
  struct Case {
    const char* input;
    const char* output;
  };
  // An element with its closing tag goes together with its content (`<textarea>note</textarea>`
  // gives nothing), while an unclosed tag goes alone and the text after it stays ("after"). Names
  // must match up to their end: `<scripts>` is kept because a further letter makes it another
  // name, but `<script-x>` is removed. For src, an inline PNG stays and an inline SVG loses its
  // attribute.
  const Case cases[] = {
      {"<p>a</p><script>alert(1)</script><p>b</p>", "<p>a</p><p>b</p>"},
      {"<SCRIPT type=x>after", "after"},
      {"<textarea>note</textarea>", ""},
      {"<input type='text'></form>", ""},
      {"<scripts><linked>", "<scripts><linked>"},
      {"<script-x>", ""},
      {"<style>p{}</style><iframe src=x></iframe><meta charset=x><base href=/>", ""},
      {"<img src='a.png' onerror='x()'>", "<img src='a.png'>"},
      {"<body ONLOAD=go>", "<body>"},
      {"<a href='javascript:x'>", "<a>"},
      {"<img src=data:image/svg+xml;base64,AAAA>", "<img>"},
      {"<img src=' data:text/html,x'>", "<img>"},
      {"<img src='data:image/png;base64,AAAA'>", "<img src='data:image/png;base64,AAAA'>"},
      {"<iframe srcdoc=x></iframe>", ""},
      {"<div srcdoc=\"x\">", "<div>"},
      {"", ""},
      // Attributes a browser separates by "/" or a closing quote, and disguised schemes.
      {"<img/onerror=alert(1) src=x>", "<img src=x>"},
      {"<img src=\"x\"onerror=\"alert(1)\">", "<img src=\"x\">"},
      {"<a/href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
      {"<b/srcdoc=</b>", "<b>"},
      {"<a href=\"jav&#x61;script:alert(1)\">x</a>", "<a>x</a>"},
      {"<a href=\"java&Tab;script:alert(1)\">x</a>", "<a>x</a>"},
      {"<a href=\"javascript&colon;alert(1)\">x</a>", "<a>x</a>"},
      {"<a href=\"java\tscript:alert(1)\">x</a>", "<a>x</a>"},
      {"<a href=\"\x01javascript:alert(1)\">x</a>", "<a>x</a>"},
      {"<a href=\"data:text&sol;html,x\">x</a>", "<a>x</a>"},
      {"<img src=\"data:image&sol;svg&plus;xml,x\">", "<img>"},
      // What follows a removed attribute cannot join an unquoted value before it.
      {"<a title=x onclick=\"y\"href=z>", "<a title=x href=z>"},
      {"<img src=x onerror=\"y\"/>", "<img src=x />"},
  };
  for (const Case& c : cases) {
    // The input goes into the message because two cases can share the same output, which alone
    // would not show which one failed.
    EXPECT_EQ(clean(c.input), c.output) << c.input;
  }
}

// Guards against rules that reach too far: strings that look like handlers or script URLs must
// survive when they are text, or escaped markup, and not attributes of a real tag. In `<p>go
// onward = 5</p>`, "onward = 5" has the shape of an on-attribute but stands between tags.
TEST(HtmlSanitizerTest, TextOutsideTagsIsLeftAsTheReaderSeesIt) {
  // Each entry is both the input and the expected output, so even a change of spacing or quoting
  // fails. The `alt="a > b"` entry checks that a ">" inside a quoted value does not end the tag
  // early.
  const char* clean_html[] = {
      "<p><img data-preview-image-id=\"page-0-block-0-image-0\" tabindex=\"0\" "
      "src=\"images/page-0001-img-0001.png\" alt=\"Fig\" /></p>\n",
      "<h2 id=\"intro\" class=\"chapter-marker\" epub-type=\"chapter\">Intro</h2>\n",
      "<p><a href=\"https://example.com/?q=1&amp;r=2\" title=\"a &gt; b\">link</a> one/two</p>\n",
      "<table>\n<thead>\n<tr>\n<th style=\"text-align: right\">A</th>\n</tr>\n</thead>\n</table>\n",
      "<p>x = 1 and \"once\" upon 'a/on' time</p>\n",
      "<img src=\"images/a.png\" alt=\"a > b\" />",
      "go onward = 5",
      "<p>go onward = 5</p>",
      // Prose and code about markup, also as the editor sends it back (quotes unescaped).
      "<h1>Chapter &lt;img src=x onerror=alert(1)&gt; end</h1>\n",
      "<p>A style sheet may inline a vector shape as src=\"data:image/svg+xml;utf8,x\".</p>\n",
      "<p>Old pages used links such as <code>&lt;a href=\"javascript:void(0)\"&gt;</code>.</p>",
      "<pre><code class=\"language-html\">&lt;iframe "
      "src=\"javascript:alert(1)\"&gt;&lt;/iframe&gt;\n"
      "</code></pre>\n",
      "<p><code>&lt;img src=&quot;data:image/png;base64,iVBORw0KGgo=&quot;&gt;</code> onload = "
      "x</p>",
  };
  for (const char* html : clean_html) {
    EXPECT_EQ(clean(html), html) << html;
  }
}

TEST(HtmlSanitizerTest, ARuleThatCannotFinishFailsTheCleaning) {
  // An unclosed style element followed by millions of "<" makes the paired rule's search
  // exceed PCRE2's match limit.
  std::string html = "<style>" + std::string(12'000'000, '<') + "<iframe src=x>";
  // One pass must return an error here, not the text as far as it was cleaned. The message below
  // is cut to 200 characters because a wrongly returned text could run to millions.
  const auto once = sanitize_preview_html(html);
  ASSERT_FALSE(once) << once->substr(0, 200);
  EXPECT_EQ(once.error().display(),
            "Processing error: Regular expression match failed: match limit exceeded");
  // The repeated cleaning has to pass the error of its inner pass on to the caller; treating it as
  // "nothing changed" would hand back text that still holds the iframe.
  EXPECT_FALSE(sanitize_preview_html_until_stable(html));
}

// Each pass joins the pieces around the tag it removed into the next tag, so every layer costs
// a pass over the whole text: past a fixed number of passes the cleaning fails instead of
// running for minutes on one hostile block.
TEST(HtmlSanitizerTest, TextThatRebuildsATagOnEveryPassFailsTheCleaning) {
  // Builds nested halves of a script tag around one whole tag. With a count of 1 the text is
  // `<div><scr<script>ipt>words</div>`: removing the inner `<script>` joins "<scr" and "ipt>" into
  // a new one, which only the next pass can remove.
  const auto layers = [](int count) {
    std::string html = "<div>";
    for (int i = 0; i < count; ++i) {
      html += "<scr";
    }
    html += "<script>";
    for (int i = 0; i < count; ++i) {
      html += "ipt>";
    }
    return html + "words</div>";
  };
  // Three layers take four removals, the inner tag and three rebuilt ones, which stays well below
  // the limit of 32 passes. The 200 layers below need far more and must end in the error.
  EXPECT_EQ(sanitize_preview_html_until_stable(layers(3)).value(), "<div>words</div>");
  const auto failed = sanitize_preview_html_until_stable(layers(200));
  ASSERT_FALSE(failed) << failed->substr(0, 200);
  EXPECT_EQ(failed.error().display(),
            "Processing error: Preview HTML kept changing after 32 cleaning passes");
}

// ---- gumbo oracle -------------------------------------------------------------------------

const std::vector<std::string> kActiveElements = {"script", "style", "iframe", "object",   "embed",
                                                  "form",   "input", "button", "textarea", "select",
                                                  "option", "meta",  "link",   "base"};

// What a browser's URL parser sees at the start of a value. Gumbo hands control characters
// over as U+FFFD where a browser keeps them, so those count as the controls they stand for.
std::string url_start(const char* value) {
  std::string out;
  for (const char* p = value; *p != '\0'; ++p) {
    const char c = *p;
    // U+FFFD is three bytes in UTF-8: this skips two and the loop's own increment the third. It is
    // dropped only while nothing has been kept yet, matching the treatment of leading control
    // characters.
    if (out.empty() && std::string_view(p).starts_with("\xEF\xBF\xBD")) {
      p += 2;
      continue;
    }
    // Tabs and line breaks vanish wherever they stand, other characters up to the space only at
    // the start: "java\tscript:" becomes "javascript:", but "java script:" keeps its space and is
    // no script URL. The cast matters where char is signed, since bytes from 0x80 up would
    // otherwise be negative and be dropped as controls.
    if (c == '\t' || c == '\n' || c == '\r' || (out.empty() && (unsigned char)c <= 0x20)) {
      continue;
    }
    out += c;
  }
  // Schemes ignore case, and `active_url` compares with lower-case names only.
  return infrastructure::ascii_lower(out);
}

// `anywhere`: SVG animation values are lists, any entry of which may become the URL.
bool active_url(const std::string& url, bool anywhere) {
  for (const char* scheme : {"javascript:", "data:text/html", "data:image/svg+xml"}) {
    // A plain URL counts only when the scheme opens it, so the same words later in a path or query
    // are harmless. The value "0;javascript:alert(1)" is therefore found only with `anywhere` set.
    if (anywhere ? url.find(scheme) != std::string::npos : url.starts_with(scheme)) {
      return true;
    }
  }
  return false;
}

// Walks the parsed tree depth first and appends one line to `found` for each thing that could run,
// so one element can add several. Text, comments and other leaf nodes return at once: markup that
// the parser took as text is not active.
void collect_active(const GumboNode* node, std::vector<std::string>& found) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE &&
      node->type != GUMBO_NODE_DOCUMENT) {
    return;
  }
  const GumboVector* children = nullptr;
  // The node's data is a union, so the type decides which member may be read. Only the document
  // node uses `v.document`; elements and templates both use `v.element`.
  if (node->type == GUMBO_NODE_DOCUMENT) {
    children = &node->v.document.children;
  } else {
    const GumboElement& element = node->v.element;
    std::string tag = gumbo_normalized_tagname(element.tag);
    // Gumbo gives an empty name for tags it does not know. The name is then cut out of the source
    // text; the call narrows the piece it is given, which is why it works on a copy and leaves the
    // tree alone.
    if (tag.empty()) {
      GumboStringPiece original = element.original_tag;
      gumbo_tag_from_original_text(&original);
      tag = infrastructure::ascii_lower(std::string(original.data, original.length));
    }
    for (const std::string& active : kActiveElements) {
      if (tag == active) {
        found.push_back("element " + tag);
      }
    }
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      const std::string name = infrastructure::ascii_lower(attribute->name);
      // Deliberately broad: a name that starts with "on" counts whether or not a browser knows
      // such an event, so no list of events has to be kept up to date. A srcdoc value is a whole
      // HTML document of its own.
      if (name.starts_with("on") || name == "srcdoc") {
        found.push_back("attribute " + name);
      }
      // Gumbo reports `xlink:href` inside SVG and MathML as "href", so those links are checked
      // here as well. It has also decoded character references by now, so "jav&#x61;script:"
      // arrives as "javascript:".
      const bool url = name == "src" || name == "href";
      const bool animated = name == "to" || name == "from" || name == "values";
      const std::string value = url_start(attribute->value);
      if ((url && active_url(value, false)) || (animated && active_url(value, true))) {
        // Reports the value as parsed, not the normalised form, so a failure shows the disguise
        // that got through.
        found.push_back("url " + name + "=" + attribute->value);
      }
    }
    children = &element.children;
  }
  for (unsigned i = 0; i < children->length; ++i) {
    collect_active(static_cast<const GumboNode*>(children->data[i]), found);
  }
}

std::vector<std::string> active_content(const std::string& html) {
  // The tree keeps pointers into `html` for the original tag text, so the string must stay alive
  // and unchanged until the walk is done.
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::vector<std::string> found;
  collect_active(output->document, found);
  // The findings are strings of their own and outlive the tree, which has to be freed with the
  // same options it was created with.
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return found;
}

// Checks the checker: if `active_content` missed these forms, the hostile cases below would pass
// without proving anything. The last expectation covers the other direction, a host name that
// merely contains "javascript".
TEST(HtmlSanitizerTest, TheOracleSeesWhatABrowserWouldRun) {
  for (const char* html :
       {"<img src=x onerror=a>", "<a href=\"jav&#x61;script:x\">x</a>",
        "<a href=\"\x01javascript:x\">x</a>", "<svg><script>x</script></svg>", "<img/onload=a>"}) {
    EXPECT_NE(active_content(html), std::vector<std::string>{}) << html;
  }
  EXPECT_EQ(active_content("<a href=\"https://javascript.info\">x</a>"),
            std::vector<std::string>{});
}

// Each input is cleaned until it stops changing, then parsed and searched for active content. The
// exact output is left open, so a rule may change how it removes something as long as nothing
// active remains.
TEST(HtmlSanitizerTest, HostileMarkupComesOutInertAndStable) {
  const char* hostile[] = {
      "<p>a</p><script>alert(1)</script>",
      "<img/onerror=alert(1) src=x>",
      "<img src=\"x\"onerror=\"alert(1)\">",
      "<img src=\"x\"/onerror=\"alert(1)\">",
      "<svg/onload=alert(1)>",
      "<img src=x oNeRrOr=alert(1)>",
      "<img src=x onerror\n=alert(1)>",
      "<a href=\"jav&#x61;script:alert(1)\">x</a>",
      "<a href=\"&#106;avascript:alert(1)\">x</a>",
      "<a href=\"&#0000106avascript:alert(1)\">x</a>",
      "<a href=\"javas&#99;ript:alert(1)\">x</a>",
      "<a href=\"java&Tab;script:alert(1)\">x</a>",
      "<a href=\"java&NewLine;script:alert(1)\">x</a>",
      "<a href=\"java&#9;script:alert(1)\">x</a>",
      "<a href=\"javascript&colon;alert(1)\">x</a>",
      "<a href=\"java\tscript:alert(1)\">x</a>",
      "<a href=\"java\nscript:alert(1)\">x</a>",
      "<a href=\"\x01\x02javascript:alert(1)\">x</a>",
      "<a href=\"&#x20;javascript:alert(1)\">x</a>",
      "<a href=\"JaVaScRiPt:alert(1)\">x</a>",
      "<a/href=\"javascript:alert(1)\">x</a>",
      "<a href=\"&#100;ata:text/html,x\">x</a>",
      "<a href=\"data:text/html;base64,PHNjcmlwdD4=\">x</a>",
      "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>",
      "<svg><a xlink:href=\"java&#x09;script:alert(1)\"><text>x</text></a></svg>",
      "<svg><animate attributeName=\"href\" values=\"0;javascript:alert(1)\"/></svg>",
      "<svg><set attributeName=\"href\" to=\"javascript:alert(1)\"/></svg>",
      "<math><maction actiontype=\"statusline\" xlink:href=\"javascript:alert(1)\">x</maction>"
      "</math>",
      "<scr<style></style>ipt>alert(1)</scr<style></style>ipt>",
      "<scr<base>ipt>alert(1)</script>",
      "<img src=x on<script></script>error=alert(1)>",
      "<ifr<option>ame srcdoc=\"&lt;script&gt;alert(1)&lt;/script&gt;\"></iframe>",
      "<noscript><p title=\"</noscript><img/src=x/onerror=alert(1)>\"></noscript>",
      "<object data=\"javascript:alert(1)\"></object><embed src=x>",
      "<form><button formaction=javascript:alert(1)>go</button></form>",
      "<svg><script>alert(1)</script></svg>",
      "<iframe src=\"data&colon;text/html,x\"></iframe>",
      "<img src=\"x\" onerror=\"a\" onload='b' onclick=c>",
      "<figure>\n<ifr<meta>ame src=\"https://example.invalid/frame\"></iframe>\n</figure>",
      "<td><obj<base>ect data=\"https://example.invalid/x\"></object></td>",
      "<a href=\"data:text&sol;html,&lt;script&gt;alert(1)&lt;/script&gt;\">x</a>",
      "<a title=x onclick=\"y\"href=javascript:alert(1)>x</a>",
      // A bogus comment that a tag-minded reading would take for the start of a quoted value.
      "<ipt><a href=\" ava\tsp onclick=\"x\" j=ava\t\">a</!(2)<a href=\" j=av<<><p<<< "
      "oa\tef=\"a =jvrt><a href=\" ava\tsp onclick=\"x\" j=anva\t\"><p<<<<>l</ca>",
      "<!-- <a title=\" --><img src=x onerror=alert(1)>\">",
      "<p>a</p><?x <a title=\"><b onclick=\"y\">\">",
      // Raw text that ends where a tag-minded reading sees a quoted value.
      "<xmp><a title=\"</xmp><p ef=\"x><b title=\" onclick=\"y\">z</b>",
      "<title><a title=\"</title><p ef=\"x><b title=\" onclick=\"y\">z</b>",
  };
  for (const char* html : hostile) {
    // One pass is not enough for the split tags: in `<scr<base>ipt>` the removal of `<base>` is
    // what creates the script tag.
    const auto cleaned = sanitize_preview_html_until_stable(html);
    ASSERT_TRUE(cleaned) << html;
    const std::string& stable = *cleaned;
    // Comparing with an empty list, instead of asking whether it is empty, makes a failure print
    // what was found.
    EXPECT_EQ(active_content(stable), std::vector<std::string>{}) << html << "\n=> " << stable;
    // What preparation stores passes the page-save check unchanged.
    EXPECT_EQ(clean(stable), stable) << html;
  }
}

}  // namespace
}  // namespace tessarine::pdf::preview
