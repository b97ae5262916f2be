# Who the application is. The program reads these through the generated context/identity.h,
# and the Linux package, its desktop entry and its metainfo are made from the same values.
set(KL_PRODUCT_NAME "Kelvo-brightacre")
set(KL_VERSION "1.0.0")
set(KL_IDENTIFIER "io.kelvo.desktop.brightacre")
set(KL_PACKAGE_AUTHORS "Kelvo")
set(KL_PACKAGE_DESCRIPTION "Kelvo desktop standalone — brightacre")
set(KL_PROGRAM_NAME "kelvo_brightacre")
# The package's longer description (the .deb's, the metainfo's, the manual page's), in lines
# short enough for a package description.
set(KL_PACKAGE_LONG_DESCRIPTION [=[The brightacre panel of the Kelvo platform, a solar yield and siting estimator,
as a desktop application. When the platform cannot be reached it shows an
offline page in Persian and English and retries on its own.]=])
# Who answers for the Linux package, and the day this version was released.
set(KL_PACKAGE_MAINTAINER "${KL_PACKAGE_AUTHORS} <desktop@${KL_MAKER_DOMAIN}>")
set(KL_RELEASE_DATE "2026-12-31")
# The product title: English, and Persian for Persian interface languages. The Persian one is
# kept in escaped form (C++ and JSON read it alike): its zero-width non-joiner stays visible.
set(KL_DISPLAY_TITLE "Brightacre Estimator")
set(KL_DISPLAY_TITLE_FA_ESCAPED [=[\u0628\u0631\u0622\u0648\u0631\u062f\u06af\u0631 \u0628\u0627\u0632\u062f\u0647\u06cc \u0648 \u062c\u0627\u0646\u0645\u0627\u06cc\u06cc \u062e\u0648\u0631\u0634\u06cc\u062f\u06cc\u200c\u0647\u0627]=])
string(JSON KL_DISPLAY_TITLE_FA GET "[\"${KL_DISPLAY_TITLE_FA_ESCAPED}\"]" 0)
