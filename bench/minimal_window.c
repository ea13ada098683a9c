/* The start-up floor for scripts/bench-startup.sh: the least a GTK 4
 * application does before its window is mapped. A non-unique application,
 * one window of the report window's default size with one label, presented on
 * "activate". It runs until its window is closed or it is killed. */
#include <gtk/gtk.h>

static void on_activate(GtkApplication* application, gpointer data) {
    (void)data;
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), "memwarden bench: minimal window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 680);
    gtk_window_set_child(GTK_WINDOW(window), gtk_label_new("Minimal window"));
    gtk_window_present(GTK_WINDOW(window));
}

int main(void) {
    GtkApplication* application = gtk_application_new("org.larkfen.memWarden.BenchMinimal", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), NULL);
    int status = g_application_run(G_APPLICATION(application), 0, NULL);
    g_object_unref(application);
    return status;
}
