import { PAGES, type PageId } from "./pages";

/** What the frame shows for a page whose view is not part of this build yet. */
export function EmptyPage({ page }: { page: PageId }) {
  const label = PAGES.find((p) => p.id === page)?.label ?? "";
  return (
    <section className={`wl-page wl-page-empty wl-page-${page}`} data-page={page}>
      <header className="wl-page-header">
        <h1 className="ds-page-title">{label}</h1>
      </header>
    </section>
  );
}
