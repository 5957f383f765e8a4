import type { Ref } from 'preact';
import { PRODUCT } from '../catalogue';

/** Application logo, wide-screen brand logo and the product name as title. */
export function Brand(props: { titleRef?: Ref<HTMLHeadingElement> }) {
  return (
    <>
      <img
        class="kavori-logo-app"
        src="./medias/logos/kavori-app.svg"
        alt=""
        width={32}
        height={32}
      />
      <img
        class="kavori-logo-marque kavori-wide-only"
        src="./medias/logos/kavori-marque.svg"
        alt=""
        height={24}
      />
      <h1 class="kavori-titre" ref={props.titleRef}>
        {PRODUCT.nom}
      </h1>
    </>
  );
}

/** The header shown above the assistant, the unlock screen and the join screen. */
export function BareHeader() {
  return (
    <header class="kavori-header kavori-header-nu">
      <Brand />
    </header>
  );
}
