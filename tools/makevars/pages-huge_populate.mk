# Page advice huge_populate for every result (src/pages.cpp), for bench/pages.R.
CPPFLAGS += -DVEMBRALE_PAGES=huge_populate
