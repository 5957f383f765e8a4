/** A decorative icon from the carried icon folder. */
export function Icon({ name, size = 20 }: { name: string; size?: number }) {
  return (
    <img
      class="kavori-icone"
      src={`./icones/${name}.svg`}
      alt=""
      aria-hidden="true"
      width={size}
      height={size}
    />
  );
}
