import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";

export interface ThumbGeometry {
  visible: boolean;
  length: number;
  offset: number;
}

/** The drawn thumb of a scrolling body: a 6 px track 4 px from top and bottom. */
export function thumbGeometry(bodyHeight: number, contentHeight: number, scrollTop: number): ThumbGeometry {
  const track = Math.max(0, bodyHeight - 8);
  if (!(contentHeight - bodyHeight > 1) || track <= 0) return { visible: false, length: 0, offset: 0 };
  const length = Math.min(track, Math.max(28, (track * bodyHeight) / contentHeight));
  const offset = ((track - length) * scrollTop) / (contentHeight - bodyHeight);
  return { visible: true, length, offset };
}

export function ScrollTableShell({ children, className = "" }: { children: ReactNode; className?: string }) {
  const bodyRef = useRef<HTMLDivElement>(null);
  const [thumb, setThumb] = useState<ThumbGeometry>({ visible: false, length: 0, offset: 0 });

  const measure = useCallback(() => {
    const body = bodyRef.current;
    if (!body) return;
    setThumb(thumbGeometry(body.clientHeight, body.scrollHeight, body.scrollTop));
  }, []);

  useEffect(() => {
    const body = bodyRef.current;
    if (!body) return;
    const frame = requestAnimationFrame(measure);
    const sizes = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    sizes?.observe(body);
    if (body.firstElementChild) sizes?.observe(body.firstElementChild);
    const changes = typeof MutationObserver === "function" ? new MutationObserver(measure) : null;
    changes?.observe(body, { childList: true, subtree: true });
    return () => {
      cancelAnimationFrame(frame);
      sizes?.disconnect();
      changes?.disconnect();
    };
  }, [measure]);

  return (
    <div className={`wl-table-shell ${className}`}>
      {/* Rows rising in are translated for a moment, which counts as overflow; measure again once they rest. */}
      <div ref={bodyRef} className="wl-table-body" onScroll={measure} onAnimationEnd={measure}>
        <div className="wl-table-content">{children}</div>
      </div>
      {thumb.visible && (
        <div className="wl-table-track" aria-hidden="true">
          <div className="wl-table-thumb" style={{ height: `${thumb.length}px`, transform: `translateY(${thumb.offset}px)` }} />
        </div>
      )}
    </div>
  );
}
