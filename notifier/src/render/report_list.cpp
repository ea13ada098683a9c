#include "render/report_list.hpp"

#include <algorithm>

#include "glib_ref.hpp"

namespace memwarden {

namespace {

// Margins of the report area and the gap between blocks.
constexpr int kMarginSide = 12;
constexpr int kMarginEnd = 10;
constexpr int kBlockGap = 8;

// Rows the first frame of a view builds when the list has no height yet, and
// the height of the smallest row (a blank line with its gap).
constexpr int kFirstScreenRows = 60;
constexpr int kSmallestRowHeight = 16;

constexpr const char* kDocumentKey = "memwarden-report-document";

}  // namespace

}  // namespace memwarden

// A list model of n items that holds nothing per item: the factory finds the
// item's widget by its position in the document.
G_DECLARE_FINAL_TYPE(MemwardenReportModel, memwarden_report_model, MEMWARDEN, REPORT_MODEL, GObject)

struct _MemwardenReportModel {
    GObject parent_instance;
    guint n_items;
};

static GType report_model_item_type(GListModel*) {
    return G_TYPE_OBJECT;
}

static guint report_model_n_items(GListModel* model) {
    return MEMWARDEN_REPORT_MODEL(model)->n_items;
}

static gpointer report_model_item(GListModel* model, guint position) {
    if (position >= MEMWARDEN_REPORT_MODEL(model)->n_items) return nullptr;
    return g_object_new(G_TYPE_OBJECT, nullptr);
}

static void memwarden_report_model_list_init(GListModelInterface* iface) {
    iface->get_item_type = report_model_item_type;
    iface->get_n_items = report_model_n_items;
    iface->get_item = report_model_item;
}

G_DEFINE_TYPE_WITH_CODE(MemwardenReportModel, memwarden_report_model, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL, memwarden_report_model_list_init))

static void memwarden_report_model_class_init(MemwardenReportModelClass*) {}
static void memwarden_report_model_init(MemwardenReportModel* model) {
    model->n_items = 0;
}

namespace memwarden {

namespace {

using DocumentRef = std::shared_ptr<ReportDocument>;

void delete_document_ref(gpointer data) {
    delete static_cast<DocumentRef*>(data);
}

void on_setup(GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
    gtk_list_item_set_activatable(item, FALSE);
    gtk_list_item_set_selectable(item, FALSE);
}

void on_bind(GtkSignalListItemFactory*, GtkListItem* item, gpointer data) {
    ReportDocument& document = **static_cast<DocumentRef*>(data);
    const guint position = gtk_list_item_get_position(item);
    if (position >= document.items.size()) return;
    GtkWidget* widget = report_item_widget(document, position);
    const ReportItem& it = document.items[position];
    // The gaps a vertical box with spacing and margins would give.
    const int top = position == 0 ? kMarginEnd : it.continues ? 0 : kBlockGap;
    gtk_widget_set_margin_top(widget, gtk_widget_get_margin_top(widget) + top);
    if (position + 1 == document.items.size())
        gtk_widget_set_margin_bottom(widget, gtk_widget_get_margin_bottom(widget) + kMarginEnd);
    gtk_widget_set_margin_start(widget, kMarginSide);
    gtk_widget_set_margin_end(widget, kMarginSide);
    gtk_list_item_set_child(item, widget);
}

void on_unbind(GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
    GtkWidget* row = gtk_list_item_get_child(item);
    if (row == nullptr) return;
    // A row taken off screen (a new view replacing the old one, or a scroll)
    // goes once what replaced it is drawn.
    free_after_frame(ObjectRef<GtkWidget>::retain(row));
    gtk_list_item_set_child(item, nullptr);
}

}  // namespace

GtkListView* report_list_new() {
    install_report_list_css();
    GtkWidget* list = gtk_list_view_new(nullptr, nullptr);
    gtk_widget_add_css_class(list, "report-list");
    return GTK_LIST_VIEW(list);
}

void report_list_show(GtkListView* list, std::shared_ptr<ReportDocument> document) {
    auto* model = MEMWARDEN_REPORT_MODEL(g_object_new(memwarden_report_model_get_type(), nullptr));
    // The list builds rows well beyond the screen (GTK before 4.12 builds up
    // to 200); only the first screen's worth is there for the first frame,
    // the rest follows right after it.
    const auto total = static_cast<guint>(document->items.size());
    const int height = gtk_widget_get_height(GTK_WIDGET(list));
    const guint first_screen = static_cast<guint>(height > 0 ? height / kSmallestRowHeight + 2 : kFirstScreenRows);
    model->n_items = std::min(total, first_screen);
    if (model->n_items < total) {
        struct Rest {
            ObjectRef<GListModel> model;
            guint total;
        };
        g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer data) -> gboolean {
                const Rest& rest = *static_cast<Rest*>(data);
                auto* m = MEMWARDEN_REPORT_MODEL(rest.model.get());
                const guint shown = m->n_items;
                m->n_items = rest.total;
                g_list_model_items_changed(rest.model.get(), shown, 0, rest.total - shown);
                return G_SOURCE_REMOVE;
            },
            new Rest{ObjectRef<GListModel>::retain(G_LIST_MODEL(model)), total},
            [](gpointer data) { delete static_cast<Rest*>(data); });
    }
    g_autoptr(GtkSelectionModel) selection = GTK_SELECTION_MODEL(gtk_no_selection_new(G_LIST_MODEL(model)));

    g_autoptr(GtkListItemFactory) factory = gtk_signal_list_item_factory_new();
    g_signal_connect(factory, "setup", G_CALLBACK(on_setup), nullptr);
    g_signal_connect_data(
        factory, "bind", G_CALLBACK(on_bind), new DocumentRef(document),
        [](gpointer data, GClosure*) { delete_document_ref(data); }, GConnectFlags(0));
    g_signal_connect(factory, "unbind", G_CALLBACK(on_unbind), nullptr);

    g_object_set_data_full(G_OBJECT(list), kDocumentKey, new DocumentRef(std::move(document)), delete_document_ref);
    // The old rows go with the old model; only those on screen were widgets.
    gtk_list_view_set_model(list, nullptr);
    gtk_list_view_set_factory(list, factory);
    gtk_list_view_set_model(list, selection);
#if GTK_CHECK_VERSION(4, 12, 0)
    // From GTK 4.12 the list keeps its scroll position across a new model.
    if (gtk_check_version(4, 12, 0) == nullptr && model->n_items > 0)
        gtk_list_view_scroll_to(list, 0, GTK_LIST_SCROLL_NONE, nullptr);
#endif
}

void report_list_clear(GtkListView* list) {
    // The factory's "bind" holds the document as well as the list does.
    gtk_list_view_set_model(list, nullptr);
    gtk_list_view_set_factory(list, nullptr);
    g_object_set_data(G_OBJECT(list), kDocumentKey, nullptr);
}

std::shared_ptr<ReportDocument> report_list_document(GtkListView* list) {
    auto* held = static_cast<DocumentRef*>(g_object_get_data(G_OBJECT(list), kDocumentKey));
    return held ? *held : nullptr;
}

}  // namespace memwarden
