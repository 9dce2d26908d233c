// The routines the database server calls in libhostext.so. Every routine but
// qel_metacopy takes the server's FilterData record; an alias is the same
// entry point under its older name.
#ifndef HOSTEXT_HOSTEXT_H
#define HOSTEXT_HOSTEXT_H

#include "baselib/export.h"
#include "norbrtl64/filterdata.h"

KVO_API int qel_convert_to_html(FilterData* data);
KVO_API int qyconverttohtml(FilterData* data);
KVO_API int qel_convert_to_html_vw1(FilterData* data);
KVO_API int orvotohtml(FilterData* data);
KVO_API int qel_extract_text(FilterData* data);
KVO_API int qyextracttext(FilterData* data);
KVO_API int qel_extract_text_vw1(FilterData* data);
KVO_API int orvoextracttext(FilterData* data);
KVO_API int qel_metacopy(void* a, void* b, void* c, void* d);
// "1.6-1:0" and "2.1-99:010601" in a new vyk_data block (KvoMemAlloc) with its length.
KVO_API int qel_version_info(FilterData* data);
KVO_API int qyversioninfo(FilterData* data);

#endif
