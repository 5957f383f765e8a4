// Renders PDFs off the page's thread, so that a long list report leaves the page responsive.
import type { DocumentDescription } from './description';
import type { StructureImages } from './images';
import { renderDescriptionHere } from './renderer';

export interface RenderRequest {
  description: DocumentDescription;
  images: StructureImages;
}

export type RenderReply =
  | { kind: 'progress'; fraction: number }
  | { kind: 'done'; base64: string }
  | { kind: 'failed'; message: string };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<RenderRequest>) => void) | null;
  postMessage(reply: RenderReply): void;
};

scope.onmessage = (event) => {
  const { description, images } = event.data;
  let last = 0;
  renderDescriptionHere(description, images, (fraction) => {
    if (fraction - last >= 0.02 || fraction >= 1) {
      last = fraction;
      scope.postMessage({ kind: 'progress', fraction });
    }
  }).then(
    (base64) => scope.postMessage({ kind: 'done', base64 }),
    (error: unknown) =>
      scope.postMessage({
        kind: 'failed',
        message: error instanceof Error ? error.message : String(error),
      }),
  );
};
