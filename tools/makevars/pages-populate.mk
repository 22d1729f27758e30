# Page advice populate for every result (src/pages.cpp), for bench/pages.R.
CPPFLAGS += -DVEMBRALE_PAGES=populate
