import type { ComponentChildren } from 'preact';

/** A modal dialog drawn above the layout. */
export function Dialog(props: { label: string; title: string; children: ComponentChildren }) {
  return (
    <div class="kavori-dialog-fond">
      <div class="kavori-dialog" role="dialog" aria-modal="true" aria-label={props.label}>
        <h2>{props.title}</h2>
        {props.children}
      </div>
    </div>
  );
}
