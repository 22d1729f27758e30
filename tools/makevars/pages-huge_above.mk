# Page advice huge_above for every result (src/pages.cpp), for bench/pages.R.
CPPFLAGS += -DVEMBRALE_PAGES=huge_above
