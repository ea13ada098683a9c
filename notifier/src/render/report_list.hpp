#pragma once
// The window's report area: a list view whose rows are the report's items
// (blocks, runs of code lines, table rows), so that only the rows on screen
// are widgets however long the report is.
#include <gtk/gtk.h>

#include <memory>

#include "render/render_widgets.hpp"

namespace memwarden {

// An empty report list (no background of its own; the report's margins and
// the gaps between blocks are set on each row).
GtkListView* report_list_new();

// Shows a document in place of the one shown before, scrolled to its top.
void report_list_show(GtkListView* list, std::shared_ptr<ReportDocument> document);

// Lets go of the document shown, so that it is freed before the next one is
// made; the list is empty until report_list_show.
void report_list_clear(GtkListView* list);

// The document shown; null before the first one.
std::shared_ptr<ReportDocument> report_list_document(GtkListView* list);

}  // namespace memwarden
