# Page advice none for every result (src/pages.cpp), for bench/pages.R.
CPPFLAGS += -DVEMBRALE_PAGES=none
